#!/usr/bin/python3
"""A Bambu Lab printer's LAN services on the loopback, for tests: an implicit-TLS FTP server (as on
port 990) and an MQTT broker over TLS (as on port 8883), both with the user "bblp" and the access
code as password, on ports of 127.0.0.1 the kernel gives the rig's own listening sockets.

    rig.py --dir DIR --code CODE [--serial SERIAL] [--new-cert] [--ftps-port N] [--mqtt-port N]
           [--busy-data SECONDS] [--pause-after-flight SECONDS] [--no-tickets] [--lenient]
           [--cut-after N] [--die-after N] [--slow-handshake SECONDS] [--slow-login SECONDS]
           [--slow-data-handshake SECONDS] [--store-bytes N] [--full-reply REPLY] [--reset-control]
           [--refuse-store] [--freeze-after N] [--freeze-after-226] [--reset-after-226 N] [--no-size]
           [--no-226] [--reset-instead-of-226]

Prints one JSON line once both services listen:
    {"ftps_port", "mqtt_port", "ftps_sha256", "mqtt_sha256", "root", "ftp_log", "serial"}
then runs until its standard input closes or it gets SIGTERM. Uploaded files land in DIR/sdcard.
DIR/ftp.log gets a JSON line for every FTP connection opened and closed ("open", "closed"), every
login attempt ("login"), every upload ("upload"; "complete": false for one the rig answered with
an error or not at all; true for a whole file, answered or not), every SIZE and DELE asked ("size",
"dele", "ok": whether it was answered 213, or 250) and the end of every pause the options below make
("resumed", "what": "flight", "busy", "handshake", "login" or "data handshake", "at": the time on
CLOCK_MONOTONIC), so that a test can tell the pause was taken. The lines of a control connection's
own carry its number ("session", counted from 1 in the order they were opened).
An upload whose data connection ended without the client's TLS close is answered 426, as a strict
server does: only that close says the client sent everything. The certificate is kept in DIR
and reused by later rigs on the same DIR unless --new-cert asks for a fresh one (a printer whose
certificate changed). The MQTT side is a plain broker, on a socket of its own behind the rig's port:
the test plays the printer by subscribing to device/SERIAL/request and publishing to
device/SERIAL/report.

Every passive data socket takes SO_RCVBUF 65536 (the kernel doubles it), so that what the rig's side
of a data connection takes in unread is the same on any host, whatever its tcp_rmem.

Printers that are not as they should be:
--busy-data: busy elsewhere, it answers STOR at once but serves the data connection only SECONDS
  later, and then first sends a TLS 1.3 session ticket, as a printer whose handshake ended late does.
  The ticket reaches a client that may have sent the whole file and closed already.
--pause-after-flight: stops SECONDS right after its TLS 1.3 flight on each data connection: the
  client has all it needs to finish its handshake and send the file, which waits in the sockets,
  and the rig's session tickets go out only when it goes on, late.
--no-tickets: TLS 1.3 without session tickets.
--lenient: takes a data connection that ends without the client's TLS close, even by a reset, for
  the end of the file, and answers 226.
--cut-after: resets the data connection once N bytes of the file are in, keeping what it got; a
  lenient one answers 226 all the same.
--die-after: the session dies once N bytes of the file are in, as a server's session process that
  is killed: its last words ("500 OOPS: ...") go in plain text into the control connection's TLS
  stream, and both its connections close at once. The partial file stays; new logins are served.
--slow-handshake, --slow-login, --slow-data-handshake: starts the TLS handshake of the control
  connection SECONDS after the connection, answers the password SECONDS late, or starts each data
  connection's handshake SECONDS after it.
--store-bytes: a store with N bytes free; the write that would pass them fills it up, and the upload
  is cut there and answered with --full-reply (default "452 Insufficient storage space.").
--reset-control: with --cut-after, the session goes as a whole: the control connection is reset
  with the data connection, with no reply and no TLS close. The partial file stays; new logins are
  served.
--refuse-store: a store that may not be written (no card, or a write-protected one): STOR is
  answered "550 Permission denied." and no file is made. Other commands are served as ever.
--freeze-after: the printer hangs for good once N bytes of the file are in: nothing more is read
  from or written to any FTP connection and new ones are left in the kernel's accept queue, while
  the kernel still takes in what fits the sockets' buffers. What it got is on disk. The journal gets
  "frozen" ("at"), and its connections are never journalled closed. Only the rig's stop ends it,
  as a kill would: the connections close without a word, TLS or FTP.
--freeze-after-226: hangs the same way right after its 226 for a whole file is written to the
  control connection, the file closed, the upload journalled.
--reset-after-226: once N bytes of the file are in, answers "226 Transfer complete." at once, its
  copy closed and journalled complete, and 0.3 s later resets the data connection, without a TLS
  close or a second reply (0.4 s when nothing else happens: the rig looks at its timers every
  0.2 s). The journal gets "reset" ("at") when it goes.
--no-size: SIZE is answered "502 Command not implemented.", as by a printer that never tells a
  file's size.
--no-226: takes the whole file, closes the data connection after the client's TLS close, keeps
  the file and journals it complete, and never answers it: no 226, no other reply. The session
  stays open, new logins are served, SIZE is answered.
--reset-instead-of-226: the same, but where the 226 would go the control connection is reset, with
  no TLS close, as a session whose connection dies right after the file was written.
"""
import argparse
import ctypes
import errno
import hashlib
import itertools
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

from OpenSSL import SSL, crypto
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import PassiveDTP, TLS_DTPHandler, TLS_FTPHandler, logger
from pyftpdlib.servers import FTPServer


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


frozen = threading.Event()


def freeze(journal):
    # A hung printer: the one IO loop that serves every FTP connection, listening one included, stops
    # here for good. The kernel alone goes on taking what fits the sockets' buffers.
    journal.write(event="frozen", at=time.monotonic())
    frozen.set()
    threading.Event().wait()


def _reset_on_close(sock):
    # A close with SO_LINGER {1, 0} is a TCP reset.
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))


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


class FlightPause:
    """Stops a data connection's TLS handshake right after the rig's flight. OpenSSL would read the
    client's answer in the same call that wrote the flight, when the client is quick enough to
    have sent it (as on a machine with few cores, where the write lets the client run first): so
    once the flight is out, OpenSSL is given an empty read BIO until the rig goes on."""

    def __init__(self):
        self.ssl = _loaded_library("libssl")
        self.crypto = _loaded_library("libcrypto")
        self.crypto.BIO_s_mem.restype = ctypes.c_void_p
        self.crypto.BIO_new.restype = ctypes.c_void_p
        self.crypto.BIO_new.argtypes = [ctypes.c_void_p]
        self.crypto.BIO_new_socket.restype = ctypes.c_void_p
        self.crypto.BIO_new_socket.argtypes = [ctypes.c_int, ctypes.c_int]
        self.ssl.SSL_set0_rbio.argtypes = [ctypes.c_void_p, ctypes.c_void_p]

    @staticmethod
    def _ssl(connection):
        from OpenSSL._util import ffi

        return int(ffi.cast("uintptr_t", connection._ssl))

    def stop_reading(self, connection):
        # An empty memory BIO asks OpenSSL to retry.
        self.ssl.SSL_set0_rbio(self._ssl(connection), self.crypto.BIO_new(self.crypto.BIO_s_mem()))

    def read_again(self, connection):
        self.ssl.SSL_set0_rbio(self._ssl(connection), self.crypto.BIO_new_socket(connection.fileno(), 0))  # BIO_NOCLOSE


def _on_tls_state(connection, where, _):
    # The server's TLS 1.3 flight ends with its Finished, after which it waits in "early data".
    handler = connection.get_app_data()
    if (isinstance(handler, ImplicitDTPHandler) and handler.pause_after_flight and not handler._flight_out
            and where & SSL.SSL_CB_ACCEPT_LOOP and connection.get_state_string() == b"TLSv1.3 early data"):
        handler._flight_out = True
        ImplicitDTPHandler.flight_pause.stop_reading(connection)


def _without_tickets(context):
    # SSL_CTX_set_num_tickets, which pyOpenSSL does not wrap.
    from OpenSSL._util import ffi

    ssl = _loaded_library("libssl")
    ssl.SSL_CTX_set_num_tickets.argtypes = [ctypes.c_void_p, ctypes.c_size_t]
    if ssl.SSL_CTX_set_num_tickets(int(ffi.cast("uintptr_t", context._context)), 0) != 1:
        sys.exit("the TLS context would not go without tickets")


class Store:
    """The free space of the printer's storage, shared by every file written."""

    def __init__(self, free):
        self.free = free
        self.lock = threading.Lock()

    def take(self, wanted):
        with self.lock:
            given = min(wanted, self.free)
            self.free -= given
            return given


class FillingFile:
    """A file on a store that may fill: the write that passes the free space keeps what fits."""

    def __init__(self, file, store):
        self._file = file
        self._store = store
        self.full = False

    def write(self, data):
        given = self._store.take(len(data))
        self._file.write(data[:given])
        if given < len(data):
            self.full = True
            raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))
        return given

    def __getattr__(self, name):
        return getattr(self._file, name)


class PrinterFS(AbstractedFS):
    store = None

    def open(self, filename, mode):
        file = super().open(filename, mode)
        return FillingFile(file, self.store) if self.store is not None and "w" in mode else file


class ImplicitDTPHandler(TLS_DTPHandler):
    busy_seconds = 0.0
    late_ticket = None
    pause_after_flight = 0.0
    flight_pause = None
    lenient = False
    cut_after = None
    die_after = None
    slow_handshake = 0.0
    full_reply = None
    reset_control = False
    freeze_after = None
    reset_after_226 = None
    unanswered = None  # "silent" or "reset": what takes the place of the 226 for a whole file

    def __init__(self, sock, cmd_channel):
        self._replied = False
        self._held = False
        self._wanted_after_hold = None
        self._flight_out = False
        self._paused = False
        super().__init__(sock, cmd_channel)
        if self.pause_after_flight and isinstance(self.socket, SSL.Connection):
            self.socket.set_app_data(self)
        if self.slow_handshake and not self._closed:
            self._hold(self.slow_handshake, self._data_handshake_late)

    def _hold(self, seconds, then):
        # Nothing on the connection is served meanwhile, whatever the transfer asks for: what the
        # client sends waits in the sockets.
        self.modify_ioloop_events(0)
        self._held = True
        self.call_later(seconds, then)

    def _release(self, events=None):
        self._held = False
        wanted = events if events is not None else self._wanted_after_hold
        self.modify_ioloop_events(wanted if wanted is not None else self.ioloop.READ)

    def modify_ioloop_events(self, events, logdebug=False):
        if self._held:
            self._wanted_after_hold = events
            return
        super().modify_ioloop_events(events, logdebug)

    # The data channel is accepted before the transfer command arrives; while its handshake runs
    # it must stay readable, or the base class takes it for a dead connection and closes it.
    def readable(self):
        return self._ssl_accepting or super().readable()

    def enable_receiving(self, type, cmd):
        super().enable_receiving(type, cmd)
        if self.busy_seconds:
            self._hold(self.busy_seconds, self._back_from_busy)

    def _data_handshake_late(self):
        self.cmd_channel.note(event="resumed", what="data handshake", at=time.monotonic())
        self._release()

    def _back_from_busy(self):
        self.cmd_channel.note(event="resumed", what="busy", at=time.monotonic())
        if isinstance(self.socket, SSL.Connection):
            self.late_ticket.send(self.socket, self._ssl_accepting)
        self._release(self.ioloop.READ)

    def _do_ssl_handshake(self):
        super()._do_ssl_handshake()
        if self._flight_out and not self._paused:
            self._paused = True
            self._hold(self.pause_after_flight, self._resume)

    def _resume(self):
        self.cmd_channel.note(event="resumed", what="flight", at=time.monotonic())
        if not self._closed:
            self.flight_pause.read_again(self.socket)
            self._release()

    def handle_read_event(self):
        super().handle_read_event()
        if self._closed or not self.receive:
            return
        if self.die_after is not None and self.tot_bytes_received >= self.die_after:
            self._die()
        elif self.cut_after is not None and self.tot_bytes_received >= self.cut_after:
            self._cut()
        elif self.freeze_after is not None and self.tot_bytes_received >= self.freeze_after:
            self.file_obj.flush()  # what the printer got is on its card, whatever comes next
            freeze(self.cmd_channel.journal)
        elif (self.reset_after_226 is not None and self.tot_bytes_received >= self.reset_after_226
              and not self._replied):
            self._reply_early()

    def _cut(self):
        _reset_on_close(self.socket)
        self._error = True  # no TLS close
        if self.reset_control:
            # The session goes with its data connection: nothing more is said on either.
            self._resp = None
            self.close()
            self.cmd_channel.reset()
            return
        self.transfer_finished = True
        self._resp = ("226 Transfer complete.", logger.info)  # the strict close below turns it into 426
        self.close()

    def _reply_early(self):
        # The printer takes what it has for the whole file and says so at once, without waiting on
        # the client's TLS close; the data connection is left alone, unread, until it is reset.
        self._replied = True
        self.transfer_finished = True
        self.file_obj.close()
        self.cmd_channel.respond("226 Transfer complete.", logfun=logger.info)
        self.cmd_channel.on_file_received(self.file_obj.name)
        self._hold(0.3, self._reset)

    def _reset(self):
        _reset_on_close(self.socket)
        self._error = True  # no TLS close
        self.close()
        self.cmd_channel.note(event="reset", at=time.monotonic())

    def _die(self):
        control = self.cmd_channel
        os.write(control.socket.fileno(), b"500 OOPS: vsf_sysutil_recv_peek: no data\r\n")
        # Closed at once, as the kernel closes a killed process's sockets: a reset where the client's
        # bytes were not all read, no reply, no TLS close.
        self._error = control._error = True
        self._resp = None
        self.close()
        control.close()

    def handle_error(self):
        # A full store cuts the upload where it filled, as a printer does, with its reply; the base
        # classes would close a TLS data connection without any.
        if getattr(self.file_obj, "full", False) and not self._closed:
            self._resp = (self.full_reply, logger.info)
            self._error = True  # closed at once, without waiting on a TLS close
            self.close()
            return
        super().handle_error()

    def close(self):
        if self._replied:
            # The upload was answered and journalled already, however the connection ends now.
            self._resp = None
            self.file_obj = None
        # A reset, or a TCP close without the client's TLS close, may have cut the upload at any
        # record: only that TLS close says the client sent everything.
        elif (self.receive and self.transfer_finished and not self._closed and not self.lenient
                and isinstance(self.socket, SSL.Connection)
                and not self.socket.get_shutdown() & SSL.RECEIVED_SHUTDOWN):
            self.transfer_finished = False
            self._resp = ("426 Transfer aborted: the data connection ended without a TLS close.", logger.info)
        elif self.receive and self.transfer_finished and not self._closed and self.unanswered:
            # The whole file is written and journalled complete; its reply never goes.
            self._resp = None
            super().close()
            if self.unanswered == "reset":
                self.cmd_channel.reset()
            return
        super().close()


class PinnedPassiveDTP(PassiveDTP):
    def listen(self, num):
        # Set before the port is known to the client, so that every data socket accepted inherits it:
        # a fixed buffer, not one the host's autotuning grows, is what the client fills unread.
        self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
        super().listen(num)


class ImplicitFTPHandler(TLS_FTPHandler):
    dtp_handler = ImplicitDTPHandler
    passive_dtp = PinnedPassiveDTP
    abstracted_fs = PrinterFS
    journal = None
    slow_handshake = 0.0
    slow_login = 0.0
    refuse_store = False
    freeze_after_226 = False
    no_size = False
    _freeze_when_sent = False
    _sessions = itertools.count(1)
    session = 0

    def note(self, **event):
        """Journals an event of this control connection's."""
        self.journal.write(session=self.session, **event)

    def reset(self):
        """Resets the control connection, without a TLS close or another reply."""
        _reset_on_close(self.socket)
        self._error = True
        self.close()

    def handle(self):
        self.session = next(self._sessions)
        # Every connection journalled as open is journalled as closed once the rig has closed it, and
        # its data connection with it: a test waits for that state, not for a quiet spell.
        if self.remote_ip:
            self.note(event="open")
        # Implicit TLS: the control connection is secured from its first byte.
        if self.slow_handshake:
            self.del_channel()
            self.ioloop.call_later(self.slow_handshake, self._handshake_late, _errback=self.handle_error)
        else:
            self.secure_connection(self.ssl_context)

    def _handshake_late(self):
        self.note(event="resumed", what="handshake", at=time.monotonic())
        self.add_channel()
        self.secure_connection(self.ssl_context)

    def handle_ssl_established(self):
        TLS_FTPHandler.handle(self)  # the 220 greeting, now inside TLS

    def ftp_PASS(self, line):
        if self.slow_login:
            self.ioloop.call_later(self.slow_login, self._login_late, line, _errback=self.handle_error)
        else:
            TLS_FTPHandler.ftp_PASS(self, line)

    def _login_late(self, line):
        self.note(event="resumed", what="login", at=time.monotonic())
        TLS_FTPHandler.ftp_PASS(self, line)

    def ftp_STOR(self, file, mode="w"):
        # Refused before the file is opened, as a card that is missing or locked refuses it: nothing
        # is made. APPE comes here too.
        if self.refuse_store:
            self.respond("550 Permission denied.")
            return None
        return TLS_FTPHandler.ftp_STOR(self, file, mode)

    def pre_process_command(self, line, cmd, arg):
        TLS_FTPHandler.pre_process_command(self, line, cmd, arg)
        # Here, and not in ftp_SIZE or ftp_DELE, so that one refused before it (no login yet, no
        # path) is journalled too; every command is answered before this returns.
        if cmd in ("SIZE", "DELE"):
            path = self.fs.ftp2fs(arg) if self.fs is not None and arg else arg
            answered = "213 " if cmd == "SIZE" else "250 "
            self.note(event=cmd.lower(), path=path, ok=self._last_response.startswith(answered))

    def ftp_SIZE(self, path):
        if self.no_size:
            self.respond("502 Command not implemented.")
        else:
            TLS_FTPHandler.ftp_SIZE(self, path)

    def initiate_send(self):
        super().initiate_send()
        if self._freeze_when_sent and not self.producer_fifo:
            freeze(self.journal)

    def on_disconnect(self):
        self.note(event="closed")

    def on_login(self, username):
        self.note(event="login", user=username, ok=True)

    def on_login_failed(self, username, password):
        self.note(event="login", user=username, ok=False)

    def on_file_received(self, file):
        self.note(event="upload", path=file, size=os.path.getsize(file), complete=True)
        if self.freeze_after_226:
            # The 226 is pushed before this is called, but it may still wait on the socket.
            self._freeze_when_sent = True
            if not self.producer_fifo:
                freeze(self.journal)

    def on_incomplete_file_received(self, file):
        self.note(event="upload", path=file, size=os.path.getsize(file), complete=False)


def listen(port):
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", port))
    server.listen(16)
    return server


def forward(server, path):
    """Hands every connection to the rig's port on to the unix socket at `path`, byte for byte."""

    def pump(source, sink):
        try:
            while data := source.recv(65536):
                sink.sendall(data)
            sink.shutdown(socket.SHUT_WR)
        except OSError:
            # One side gone without a close: the other is reset, as it would be without the rig.
            for s in (source, sink):
                s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

    def relay(client):
        with client, socket.socket(socket.AF_UNIX) as broker:
            try:
                broker.connect(path)
            except OSError:
                return
            ways = [threading.Thread(target=pump, args=pair) for pair in ((client, broker), (broker, client))]
            for way in ways:
                way.start()
            for way in ways:
                way.join()

    while True:
        try:
            client, _ = server.accept()
        except OSError:
            return  # the rig stops
        threading.Thread(target=relay, args=(client,), daemon=True).start()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--code", required=True)
    parser.add_argument("--serial", default="01S00TEST0000001")
    parser.add_argument("--new-cert", action="store_true")
    # Fixed ports let a test restart the printer (with a new certificate) where the app knows it;
    # only a test that has the loopback to itself (a network namespace of its own) may name them.
    parser.add_argument("--ftps-port", type=int, default=0)
    parser.add_argument("--mqtt-port", type=int, default=0)
    parser.add_argument("--busy-data", type=float, default=0.0, metavar="SECONDS")
    parser.add_argument("--pause-after-flight", type=float, default=0.0, metavar="SECONDS")
    parser.add_argument("--no-tickets", action="store_true")
    parser.add_argument("--lenient", action="store_true")
    parser.add_argument("--cut-after", type=int, default=None, metavar="N")
    parser.add_argument("--die-after", type=int, default=None, metavar="N")
    parser.add_argument("--slow-handshake", type=float, default=0.0, metavar="SECONDS")
    parser.add_argument("--slow-login", type=float, default=0.0, metavar="SECONDS")
    parser.add_argument("--slow-data-handshake", type=float, default=0.0, metavar="SECONDS")
    parser.add_argument("--store-bytes", type=int, default=None, metavar="N")
    parser.add_argument("--full-reply", default="452 Insufficient storage space.", metavar="REPLY")
    parser.add_argument("--reset-control", action="store_true")
    parser.add_argument("--refuse-store", action="store_true")
    parser.add_argument("--freeze-after", type=int, default=None, metavar="N")
    parser.add_argument("--freeze-after-226", action="store_true")
    parser.add_argument("--reset-after-226", type=int, default=None, metavar="N")
    parser.add_argument("--no-size", action="store_true")
    parser.add_argument("--no-226", action="store_true")
    parser.add_argument("--reset-instead-of-226", action="store_true")
    args = parser.parse_args()
    if args.reset_control and args.cut_after is None:
        parser.error("--reset-control goes with --cut-after")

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
    ImplicitFTPHandler.slow_handshake = args.slow_handshake
    ImplicitFTPHandler.slow_login = args.slow_login
    ImplicitFTPHandler.refuse_store = args.refuse_store
    ImplicitFTPHandler.freeze_after_226 = args.freeze_after_226
    ImplicitFTPHandler.no_size = args.no_size
    ImplicitDTPHandler.busy_seconds = args.busy_data
    ImplicitDTPHandler.pause_after_flight = args.pause_after_flight
    ImplicitDTPHandler.lenient = args.lenient
    ImplicitDTPHandler.cut_after = args.cut_after
    ImplicitDTPHandler.die_after = args.die_after
    ImplicitDTPHandler.slow_handshake = args.slow_data_handshake
    ImplicitDTPHandler.full_reply = args.full_reply
    ImplicitDTPHandler.reset_control = args.reset_control
    ImplicitDTPHandler.freeze_after = args.freeze_after
    ImplicitDTPHandler.reset_after_226 = args.reset_after_226
    ImplicitDTPHandler.unanswered = "reset" if args.reset_instead_of_226 else "silent" if args.no_226 else None
    if args.busy_data:
        ImplicitDTPHandler.late_ticket = LateTicket()
    if args.store_bytes is not None:
        PrinterFS.store = Store(args.store_bytes)
    if args.pause_after_flight:
        ImplicitDTPHandler.flight_pause = FlightPause()
        ImplicitFTPHandler.get_ssl_context().set_info_callback(_on_tls_state)
    if args.no_tickets:
        _without_tickets(ImplicitFTPHandler.get_ssl_context())
    ImplicitFTPHandler.passive_ports = None
    ImplicitFTPHandler.masquerade_address = None
    ftp = FTPServer(listen(args.ftps_port), ImplicitFTPHandler)

    # The broker listens on a unix socket of the rig's (a short path: such paths have a limit) and
    # the rig's own listening socket hands its connections on, for mosquitto cannot listen on a
    # port the kernel picks. Its password file is written in clear and hashed in place, so the code
    # never appears on a command line.
    sockets = tempfile.mkdtemp(prefix="printer-rig-")
    broker_path = os.path.join(sockets, "mqtt")
    passwd = os.path.join(base, "mosquitto.passwd")
    with open(passwd, "w") as f:
        f.write("bblp:%s\n" % args.code)
    subprocess.run(["mosquitto_passwd", "-U", passwd], check=True)
    conf = os.path.join(base, "mosquitto.conf")
    with open(conf, "w") as f:
        f.write("\n".join([
            "per_listener_settings false",
            "allow_anonymous false",
            "password_file " + passwd,
            "persistence false",
            "user root",
            "log_dest file " + os.path.join(base, "mosquitto.log"),
            "listener 0 " + broker_path,
            "certfile " + cert,
            "keyfile " + key,
            "",
        ]))
    mosquitto = shutil.which("mosquitto") or "/usr/sbin/mosquitto"
    broker = subprocess.Popen([mosquitto, "-c", conf], stdin=subprocess.DEVNULL)
    deadline = time.monotonic() + 60
    while True:
        probe = socket.socket(socket.AF_UNIX)
        try:
            probe.connect(broker_path)
            break
        except OSError:
            if broker.poll() is not None:
                sys.exit("mosquitto did not start")
            if time.monotonic() > deadline:
                sys.exit("mosquitto did not listen within a minute")
            time.sleep(0.05)
        finally:
            probe.close()
    mqtt = listen(args.mqtt_port)

    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    threading.Thread(target=lambda: (sys.stdin.read(), stop.set()), daemon=True).start()
    threading.Thread(target=lambda: ftp.serve_forever(timeout=0.2, handle_exit=False), daemon=True).start()
    threading.Thread(target=forward, args=(mqtt, broker_path), daemon=True).start()

    sha = fingerprint(cert)
    print(json.dumps({"ftps_port": ftp.address[1], "mqtt_port": mqtt.getsockname()[1], "ftps_sha256": sha,
                      "mqtt_sha256": sha, "root": root, "ftp_log": journal.path, "serial": args.serial}),
          flush=True)
    stop.wait()
    # The printer goes away as a whole: nothing is taken on once its connections start to close.
    ftp.close()
    mqtt.close()
    # A hung printer's connections end as a killed process's do, with the process: nothing is said
    # on them, and its IO loop is not to be touched from here.
    if not frozen.is_set():
        ftp.close_all()
    broker.terminate()
    broker.wait(5)
    shutil.rmtree(sockets, ignore_errors=True)


if __name__ == "__main__":
    main()
