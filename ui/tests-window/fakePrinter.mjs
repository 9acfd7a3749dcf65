// Plays a Bambu printer on the loopback rig's MQTT broker (testing/printer_rig): a minimal MQTT 3.1.1
// client over TLS that takes print requests and answers them as a printer that started the job.
import tls from 'node:tls';

const str = (s) => {
  const b = Buffer.from(s, 'utf8');
  return Buffer.concat([Buffer.from([b.length >> 8, b.length & 0xff]), b]);
};
const remaining = (n) => {
  const out = [];
  do {
    let byte = n % 128;
    n = Math.floor(n / 128);
    if (n > 0) byte |= 0x80;
    out.push(byte);
  } while (n > 0);
  return Buffer.from(out);
};
const packet = (type, body) => Buffer.concat([Buffer.from([type]), remaining(body.length), body]);

/**
 * Connects as the printer with `serial` and the access `code`; resolves once subscribed to its
 * request topic. `requests` collects every request it got; each "print" request with a
 * sequence id is answered with result "success".
 */
export function playPrinter({ port, serial, code }) {
  const requests = [];
  const socket = tls.connect({ host: '127.0.0.1', port, rejectUnauthorized: false });
  let pending = Buffer.alloc(0);
  const publish = (topic, text) => socket.write(packet(0x30, Buffer.concat([str(topic), Buffer.from(text)])));

  return new Promise((resolve, reject) => {
    socket.once('error', reject);
    socket.on('secureConnect', () => {
      const flags = 0x80 | 0x40 | 0x02; // user name, password, clean session
      const head = Buffer.concat([str('MQTT'), Buffer.from([4, flags, 0, 60])]);
      socket.write(packet(0x10, Buffer.concat([head, str('fake-printer-' + serial), str('bblp'), str(code)])));
    });
    socket.on('data', (chunk) => {
      pending = Buffer.concat([pending, chunk]);
      for (;;) {
        if (pending.length < 2) return;
        let length = 0;
        let shift = 1;
        let i = 1;
        for (; i < pending.length; i++) {
          length += (pending[i] & 0x7f) * shift;
          shift *= 128;
          if ((pending[i] & 0x80) === 0) break;
        }
        if (i >= pending.length || pending.length < i + 1 + length) return;
        const type = pending[0] >> 4;
        const body = pending.subarray(i + 1, i + 1 + length);
        pending = pending.subarray(i + 1 + length);
        if (type === 2) {
          if (body[1] !== 0) return reject(new Error('MQTT connect refused: ' + body[1]));
          const topic = `device/${serial}/request`;
          socket.write(packet(0x82, Buffer.concat([Buffer.from([0, 1]), str(topic), Buffer.from([0])])));
        } else if (type === 9) {
          resolve({ requests, close: () => socket.destroy() });
        } else if (type === 3) {
          const topicLength = body.readUInt16BE(0);
          const text = body.subarray(2 + topicLength).toString('utf8');
          let request;
          try {
            request = JSON.parse(text);
          } catch {
            continue;
          }
          requests.push(request);
          const print = request?.print;
          if (print?.sequence_id !== undefined)
            publish(
              `device/${serial}/report`,
              JSON.stringify({ print: { sequence_id: print.sequence_id, command: print.command, result: 'success' } }),
            );
        }
      }
    });
  });
}
