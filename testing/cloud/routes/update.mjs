// The update endpoint and its packages. A control switch chooses what is offered: nothing (the
// default), a package signed with the build's key, a tampered one, an unsigned one, one signed by
// another key, or one sent without a length.
import { ok, fail } from '../lib/envelope.mjs';
import { loadOrMakeKey, makeKey, signText } from '../lib/minisign.mjs';
import { gzipTar } from '../lib/tar.mjs';

const MODES = ['none', 'signed', 'tampered', 'unsigned', 'other-key', 'no-length'];

/**
 * One version folder whose `corvela` stands in for the program: it records that it started. Its
 * files are dated on the offer's date (midnight UTC), never the clock: the package is built once to
 * be signed and again to be served, and both must be the same bytes.
 */
export function standInPackage(version, date) {
  const top = `corvela-${version}/`;
  const program = `#!/bin/sh\n[ -n "$CORVELA_RELAUNCH_RECORD" ] && echo "${version} $*" >> "$CORVELA_RELAUNCH_RECORD"\nexit 0\n`;
  return gzipTar([
    { path: top },
    { path: top + 'corvela', data: program, mode: 0o755 },
    { path: top + 'binaries/' },
    { path: top + 'VERSION', data: version + '\n' },
  ], Math.max(0, Math.floor((Date.parse(date) || 0) / 1000)));
}

const NO_OFFER = { mode: 'none', version: '0.2.0', notes: '修复若干问题，提升稳定性', date: '2026-12-10' };

export default function register(app) {
  let offer = NO_OFFER;
  app.state.onReset(() => {
    offer = NO_OFFER;
  });
  let otherKey = null;
  // The build makes its pair in <build>/update-key and builds its public half into the program; whoever
  // starts the double for a build names that folder. Without one, packages are signed with a
  // throwaway key kept in memory, which no build trusts: the double writes nothing into the checkout.
  let buildKey = null;
  const signingKey = () => {
    if (buildKey) return buildKey;
    if (app.updateKeyDir) return (buildKey = loadOrMakeKey(app.updateKeyDir));
    app.log('no update key folder given (CLOUD_UPDATE_KEY_DIR=<build>/update-key): update packages are signed with a throwaway key that no build trusts');
    return (buildKey = makeKey());
  };

  app.post('/__control/update', ({ body }) => {
    if (body?.mode !== undefined && !MODES.includes(body.mode)) return fail(400, 'mode: ' + MODES.join('|'));
    offer = { ...offer, ...body };
    return ok(offer);
  });

  app.get('/desktop/update/:target/:arch/:current', ({ req }) => {
    if (offer.mode === 'none') return { status: 204, body: '' };
    const bytes = standInPackage(offer.version, offer.date);
    const key = offer.mode === 'other-key' ? (otherKey ??= makeKey()) : signingKey();
    const signature = offer.mode === 'unsigned' ? '' : signText(key, bytes, `timestamp:${Date.now()}\tfile:corvela-${offer.version}.tar.gz`);
    return {
      body: {
        version: offer.version,
        notes: offer.notes,
        date: offer.date,
        url: `http://${req.headers.host}/desktop/update/package/corvela-${offer.version}.tar.gz`,
        signature,
      },
    };
  });

  app.get('/desktop/update/package/:file', () => {
    const bytes = standInPackage(offer.version, offer.date);
    if (offer.mode === 'tampered') bytes[bytes.length - 20] ^= 0xff;
    return { body: bytes, contentType: 'application/gzip', headers: offer.mode === 'no-length' ? { withoutLength: true } : {} };
  });
}
