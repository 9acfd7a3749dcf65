#!/usr/bin/python3
"""A Bambu Lab printer's LAN services on the loopback, for tests: an implicit-TLS FTP server (as on
port 990) and an MQTT broker over TLS (as on port 8883), both with the user "bblp" and the access
code as password, on free ports of 127.0.0.1.

    rig.py --dir DIR --code CODE [--serial SERIAL] [--new-cert] [--ftps-port N] [--mqtt-port N]
           [--busy-data SECONDS]

Prints one JSON line once both services listen:
    {"ftps_port", "mqtt_port", "ftps_sha256", "mqtt_sha256", "root", "ftp_log", "serial"}
then runs until its standard input closes or it gets SIGTERM. Uploaded files land in DIR/sdcard;
every FTP login attempt and upload is appended to DIR/ftp.log as a JSON line ("complete": false for
an upload whose data connection ended without the client's TLS close, which is answered 426, as a
strict server does: only that close says the client sent everything). The certificate is
kept in DIR and reused by later rigs on the same DIR unless --new-cert asks for a fresh one (a
printer whose certificate changed). The MQTT side is a plain broker: the test plays the printer
by subscribing to device/SERIAL/request and publishing to device/SERIAL/report.

--busy-data plays a printer busy elsewhere: it answers STOR at once but serves the data connection
only SECONDS later, and then first sends a TLS 1.3 session ticket, as a printer whose handshake
ended late does. The ticket reaches a client that may have sent the whole file and closed already.
"""
import argparse
import ctypes
import hashlib
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import threading

from OpenSSL import SSL, crypto
from pyftpdlib.authorizers import AuthenticationFailed, DummyAuthorizer
from pyftpdlib.handlers import TLS_DTPHandler, TLS_FTPHandler, logger
from pyftpdlib.servers import FTPServer


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def make_certificate(cert_path, key_path, serial):
    key = crypto.PKey()
    key.generate_key(crypto.TYPE_RSA, 2048)
    cert = crypto.X509()
    cert.get_subject().CN = serial
    cert.set_serial_number(int.from_bytes(os.urandom(8), "big"))
    cert.gmtime_adj_notBefore(-60)
    cert.gmtime_adj_notAfter(10 * 365 * 24 * 3600)
    cert.set_issuer(cert.get_subject())
    cert.set_pubkey(key)
    cert.sign(key, "sha256")
    with open(key_path, "wb") as f:
        f.write(crypto.dump_privatekey(crypto.FILETYPE_PEM, key))
    with open(cert_path, "wb") as f:
        f.write(crypto.dump_certificate(crypto.FILETYPE_PEM, cert))


def fingerprint(cert_path):
    with open(cert_path, "rb") as f:
        cert = crypto.load_certificate(crypto.FILETYPE_PEM, f.read())
    return hashlib.sha256(crypto.dump_certificate(crypto.FILETYPE_ASN1, cert)).hexdigest()


class Journal:
    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()

    def write(self, **event):
        with self.lock, open(self.path, "a") as f:
            f.write(json.dumps(event) + "\n")


def _loaded_library(name):
    # The very libssl pyOpenSSL runs on, so that its connections are ours to touch.
    with open("/proc/self/maps") as maps:
        return ctypes.CDLL(next(line.split()[-1] for line in maps if "/" + name + ".so" in line))


class LateTicket:
    """A TLS 1.3 session ticket sent when the rig chooses, through OpenSSL's SSL_new_session_ticket,
    which pyOpenSSL does not wrap."""

    def __init__(self):
        self.ssl = _loaded_library("libssl")
        self.crypto = _loaded_library("libcrypto")
        for name in ("SSL_new_session_ticket", "SSL_do_handshake"):
            getattr(self.ssl, name).argtypes = [ctypes.c_void_p]

    def send(self, connection, handshaking):
        from OpenSSL._util import ffi

        ssl = int(ffi.cast("uintptr_t", connection._ssl))
        # While the handshake runs, the ticket goes with the ones its end sends.
        if self.ssl.SSL_new_session_ticket(ssl) == 1 and not handshaking:
            self.ssl.SSL_do_handshake(ssl)
        # pyOpenSSL reads OpenSSL's error queue after its own calls: a write that failed here (the
        # client gone) must not surface there. The next read finds the gone client by itself.
        self.crypto.ERR_clear_error()


class ImplicitDTPHandler(TLS_DTPHandler):
    busy_seconds = 0.0
    late_ticket = None

    # The data channel is accepted before the transfer command arrives; while its handshake runs
    # it must stay readable, or the base class takes it for a dead connection and closes it.
    def readable(self):
        return self._ssl_accepting or super().readable()

    def enable_receiving(self, type, cmd):
        super().enable_receiving(type, cmd)
        if self.busy_seconds:
            # Busy elsewhere: the connection waits unserved, the file in the sockets' buffers.
            self.modify_ioloop_events(0)
            self.call_later(self.busy_seconds, self._back_from_busy)

    def _back_from_busy(self):
        if isinstance(self.socket, SSL.Connection):
            self.late_ticket.send(self.socket, self._ssl_accepting)
        self.modify_ioloop_events(self.ioloop.READ)

    def close(self):
        # A reset, or a TCP close without the client's TLS close, may have cut the upload at any
        # record: only that TLS close says the client sent everything.
        if (self.receive and self.transfer_finished and not self._closed
                and isinstance(self.socket, SSL.Connection)
                and not self.socket.get_shutdown() & SSL.RECEIVED_SHUTDOWN):
            self.transfer_finished = False
            self._resp = ("426 Transfer aborted: the data connection ended without a TLS close.", logger.info)
        super().close()


class ImplicitFTPHandler(TLS_FTPHandler):
    dtp_handler = ImplicitDTPHandler
    journal = None

    def handle(self):
        # Implicit TLS: the control connection is secured from its first byte.
        self.secure_connection(self.ssl_context)

    def handle_ssl_established(self):
        TLS_FTPHandler.handle(self)  # the 220 greeting, now inside TLS

    def on_login(self, username):
        self.journal.write(event="login", user=username, ok=True)

    def on_login_failed(self, username, password):
        self.journal.write(event="login", user=username, ok=False)

    def on_file_received(self, file):
        self.journal.write(event="upload", path=file, size=os.path.getsize(file), complete=True)

    def on_incomplete_file_received(self, file):
        self.journal.write(event="upload", path=file, size=os.path.getsize(file), complete=False)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--code", required=True)
    parser.add_argument("--serial", default="01S00TEST0000001")
    parser.add_argument("--new-cert", action="store_true")
    # Fixed ports let a test restart the printer (with a new certificate) where the app knows it.
    parser.add_argument("--ftps-port", type=int, default=0)
    parser.add_argument("--mqtt-port", type=int, default=0)
    parser.add_argument("--busy-data", type=float, default=0.0, metavar="SECONDS")
    args = parser.parse_args()

    base = os.path.abspath(args.dir)
    root = os.path.join(base, "sdcard")
    os.makedirs(root, exist_ok=True)
    cert, key = os.path.join(base, "cert.pem"), os.path.join(base, "key.pem")
    if args.new_cert or not os.path.exists(cert):
        make_certificate(cert, key, args.serial)

    journal = Journal(os.path.join(base, "ftp.log"))
    authorizer = DummyAuthorizer()
    authorizer.add_user("bblp", args.code, root, perm="elradfmw")
    ImplicitFTPHandler.authorizer = authorizer
    ImplicitFTPHandler.certfile = cert
    ImplicitFTPHandler.keyfile = key
    ImplicitFTPHandler.journal = journal
    ImplicitDTPHandler.busy_seconds = args.busy_data
    if args.busy_data:
        ImplicitDTPHandler.late_ticket = LateTicket()
    ImplicitFTPHandler.passive_ports = None
    ImplicitFTPHandler.masquerade_address = None
    ftps_port = args.ftps_port or free_port()
    ftp = FTPServer(("127.0.0.1", ftps_port), ImplicitFTPHandler)

    # The broker's password file is written in clear and hashed in place, so the code never
    # appears on a command line.
    passwd = os.path.join(base, "mosquitto.passwd")
    with open(passwd, "w") as f:
        f.write("bblp:%s\n" % args.code)
    subprocess.run(["mosquitto_passwd", "-U", passwd], check=True)
    mqtt_port = args.mqtt_port or free_port()
    conf = os.path.join(base, "mosquitto.conf")
    with open(conf, "w") as f:
        f.write("\n".join([
            "per_listener_settings false",
            "allow_anonymous false",
            "password_file " + passwd,
            "persistence false",
            "user root",
            "log_dest file " + os.path.join(base, "mosquitto.log"),
            "listener %d 127.0.0.1" % mqtt_port,
            "certfile " + cert,
            "keyfile " + key,
            "",
        ]))
    mosquitto = shutil.which("mosquitto") or "/usr/sbin/mosquitto"
    broker = subprocess.Popen([mosquitto, "-c", conf], stdin=subprocess.DEVNULL)
    for _ in range(100):
        try:
            socket.create_connection(("127.0.0.1", mqtt_port), timeout=0.1).close()
            break
        except OSError:
            if broker.poll() is not None:
                sys.exit("mosquitto did not start")
            threading.Event().wait(0.05)

    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    threading.Thread(target=lambda: (sys.stdin.read(), stop.set()), daemon=True).start()
    threading.Thread(target=lambda: ftp.serve_forever(timeout=0.2, handle_exit=False), daemon=True).start()

    sha = fingerprint(cert)
    print(json.dumps({"ftps_port": ftps_port, "mqtt_port": mqtt_port, "ftps_sha256": sha, "mqtt_sha256": sha,
                      "root": root, "ftp_log": journal.path, "serial": args.serial}), flush=True)
    stop.wait()
    broker.terminate()
    broker.wait(5)
    ftp.close_all()


if __name__ == "__main__":
    main()
