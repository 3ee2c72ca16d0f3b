#!/usr/bin/env python3
"""A small TDS server for the tests of the ODBC road, on loopback only.

It speaks just enough of TDS 7.x for FreeTDS: it answers the pre-login (with or without
encryption offered; with --tls CERT KEY it completes the TLS handshake that follows inside
pre-login packets, then reads the login through TLS, and everything after it when the client
required encryption), decodes the LOGIN7 packet, acknowledges the login, logs every request
(SQL batches and RPCs with the types of their parameters) as one JSON object a line, and
answers batches with an empty result or a small canned result set. It can also close the
link in the middle of a statement, leave a statement unanswered, or never say a word.

Prints the port it listens on as the first line of its standard output.
"""

import argparse
import json
import socket
import ssl
import struct
import sys
import threading

PRELOGIN, LOGIN7, SQLBATCH, RPC, ATTENTION, REPLY = 0x12, 0x10, 0x01, 0x03, 0x06, 0x04
ENCRYPT_OFF, ENCRYPT_ON, ENCRYPT_NOT_SUP, ENCRYPT_REQ = 0x00, 0x01, 0x02, 0x03
DONE_FINAL, DONE_COUNT, DONE_ATTN = 0x00, 0x10, 0x20
COLLATION = bytes([0x09, 0x04, 0xD0, 0x00, 0x34])  # Latin1_General_CI_AS


class Log:
    def __init__(self, path):
        self.lock = threading.Lock()
        self.file = open(path, "a", encoding="utf-8")

    def write(self, **entry):
        with self.lock:
            self.file.write(json.dumps(entry, ensure_ascii=False) + "\n")
            self.file.flush()


def ucs2(text):
    return text.encode("utf-16-le")


def b_varchar(text):
    return bytes([len(text)]) + ucs2(text)


def done(status=DONE_FINAL, rows=0, token=0xFD):
    return struct.pack("<BHHI", token, status, 0, rows)


def decode_password(raw):
    # Each byte was nibble-swapped and then XORed with 0xA5.
    out = bytearray()
    for b in raw:
        b ^= 0xA5
        out.append(((b << 4) & 0xF0) | (b >> 4))
    return bytes(out)


def result_set(columns, rows):
    """COLMETADATA, ROWs and DONE: int values as INT, everything else as NVARCHAR."""
    out = bytearray(struct.pack("<BH", 0x81, len(columns)))
    kinds = []
    for i, name in enumerate(columns):
        sample = next((r[i] for r in rows if r[i] is not None), "")
        is_int = isinstance(sample, int)
        kinds.append(is_int)
        out += struct.pack("<HH", 0, 0x0001 | 0x0008)  # user type, flags: nullable, updateable
        if is_int:
            out += bytes([0x26, 4])  # INTN(4)
        else:
            out += bytes([0xE7]) + struct.pack("<H", 8000) + COLLATION
        out += b_varchar(name)
    for row in rows:
        out.append(0xD1)
        for is_int, value in zip(kinds, row):
            if value is None:
                out += b"\x00" if is_int else b"\xff\xff"
            elif is_int:
                out += b"\x04" + struct.pack("<i", value)
            else:
                data = ucs2(str(value))
                out += struct.pack("<H", len(data)) + data
    out += done(DONE_COUNT, len(rows))
    return bytes(out)


class Reader:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def take(self, n):
        if self.pos + n > len(self.data):
            raise ValueError("short")
        chunk = self.data[self.pos:self.pos + n]
        self.pos += n
        return chunk

    def u8(self):
        return self.take(1)[0]

    def u16(self):
        return struct.unpack("<H", self.take(2))[0]

    def u32(self):
        return struct.unpack("<I", self.take(4))[0]

    def text(self, chars):
        return self.take(chars * 2).decode("utf-16-le", "replace")


FIXED = {0x30: ("TINYINT", 1), 0x32: ("BIT", 1), 0x34: ("SMALLINT", 2), 0x38: ("INT", 4),
         0x7F: ("BIGINT", 8), 0x3B: ("REAL", 4), 0x3E: ("FLOAT", 8), 0x3D: ("DATETIME", 8),
         0x3A: ("SMALLDATETIME", 4), 0x3C: ("MONEY", 8), 0x7A: ("SMALLMONEY", 4), 0x1F: ("NULL", 0)}
BYTELEN = {0x26: "INTN", 0x68: "BITN", 0x6D: "FLTN", 0x6E: "MONEYN", 0x6F: "DATETIMN",
           0x24: "UNIQUEIDENTIFIER", 0x28: "DATE", 0x29: "TIME", 0x2A: "DATETIME2"}
USHORTLEN = {0xA5: "VARBINARY", 0xAD: "BINARY", 0xA7: "VARCHAR", 0xAF: "CHAR",
             0xE7: "NVARCHAR", 0xEF: "NCHAR"}
LONGLEN = {0x22: "IMAGE", 0x23: "TEXT", 0x63: "NTEXT"}


def read_param(r):
    """One RPC parameter: name, declared type and value as text."""
    name = r.text(r.u8())
    r.u8()  # status flags
    t = r.u8()
    if t in FIXED:
        kind, size = FIXED[t]
        raw = r.take(size)
        value = struct.unpack("<i", raw)[0] if t == 0x38 else raw.hex()
        return {"name": name, "type": kind, "value": value}
    if t in BYTELEN:
        r.u8()
        raw = r.take(r.u8())
        if t == 0x26 and len(raw) in (1, 2, 4, 8):
            value = int.from_bytes(raw, "little", signed=True)
        else:
            value = raw.hex() if raw else None
        return {"name": name, "type": BYTELEN[t], "value": value}
    if t in (0x6A, 0x6C):
        r.take(3)
        raw = r.take(r.u8())
        return {"name": name, "type": "DECIMAL", "value": raw.hex()}
    if t in USHORTLEN:
        size = r.u16()
        if t in (0xA7, 0xAF, 0xE7, 0xEF):
            r.take(5)
        length = r.u16()
        raw = None if length == 0xFFFF else r.take(length)
        kind = USHORTLEN[t]
        wide = t in (0xE7, 0xEF)
        declared = "%s(%d)" % (kind, size // 2 if wide else size)
        if raw is None:
            value = None
        elif wide:
            value = raw.decode("utf-16-le", "replace")
        elif t in (0xA7, 0xAF):
            value = raw.decode("latin-1")
        else:
            value = raw.hex()
        return {"name": name, "type": declared, "value": value}
    if t in LONGLEN:
        r.u32()
        if t in (0x23, 0x63):
            r.take(5)
        length = r.u32()
        raw = None if length == 0xFFFFFFFF else r.take(length)
        if raw is None:
            value = None
        elif t == 0x63:
            value = raw.decode("utf-16-le", "replace")
        else:
            value = raw.decode("latin-1")
        return {"name": name, "type": LONGLEN[t], "value": value}
    raise ValueError("type 0x%02x" % t)


PROC_NAMES = {1: "sp_cursor", 2: "sp_cursoropen", 3: "sp_cursorprepare", 4: "sp_cursorexecute",
              5: "sp_cursorprepexec", 6: "sp_cursorunprepare", 7: "sp_cursorfetch",
              8: "sp_cursoroption", 9: "sp_cursorclose", 10: "sp_executesql", 11: "sp_prepare", 12: "sp_execute", 13: "sp_prepexec",
              15: "sp_unprepare"}


class Tls:
    """A server-side TLS session over memory buffers, so that its records can travel inside
    TDS packets during the handshake and on the bare socket after it."""

    def __init__(self, cert, key):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        # As SQL Server does it: TLS 1.2, no session tickets after the handshake.
        context.maximum_version = ssl.TLSVersion.TLSv1_2
        self.incoming, self.outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
        self.session = context.wrap_bio(self.incoming, self.outgoing, server_side=True)


class Session:
    def __init__(self, sock, options, log):
        self.sock, self.options, self.log = sock, options, log
        self.tds72 = False
        self.tls = None  # a Tls while the stream runs through it
        self.plain = b""

    def recv_raw(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            raise EOFError
        return chunk

    def recv_exact(self, n):
        if self.tls:
            while len(self.plain) < n:
                try:
                    self.plain += self.tls.session.read(65536)
                except ssl.SSLWantReadError:
                    self.tls.incoming.write(self.recv_raw())
            out, self.plain = self.plain[:n], self.plain[n:]
            return out
        buf = b""
        while len(buf) < n:
            chunk = self.sock.recv(n - len(buf))
            if not chunk:
                raise EOFError
            buf += chunk
        return buf

    def send_raw(self, data):
        if self.tls:
            self.tls.session.write(data)
            data = self.tls.outgoing.read()
        self.sock.sendall(data)

    def handshake_with(self, first):
        """The TLS handshake inside pre-login packets, from the client's first packet; None
        when the client gave up (a certificate it does not trust)."""
        tls = Tls(*self.options.tls)
        tls.incoming.write(first)
        while True:
            try:
                tls.session.do_handshake()
                done = True
            except ssl.SSLWantReadError:
                done = False
            except ssl.SSLError as e:
                self.log.write(type="tls-failed", reason=str(e))
                return None
            data = tls.outgoing.read()
            if data:
                self.send(data, kind=PRELOGIN)
            if done:
                self.log.write(type="tls-done", version=tls.session.version())
                return tls
            try:
                kind, payload = self.read_message()
            except EOFError:
                self.log.write(type="tls-failed", reason="the client closed the link")
                return None
            if kind != PRELOGIN:
                self.log.write(type="tls-failed", reason="packet %d" % kind)
                return None
            tls.incoming.write(payload)

    def read_message(self):
        """A whole message (all packets up to end of message): its type and payload."""
        payload, kind = b"", None
        while True:
            header = self.recv_exact(8)
            kind = header[0]
            length = struct.unpack(">H", header[2:4])[0]
            payload += self.recv_exact(length - 8)
            if header[1] & 0x01:
                return kind, payload

    def send(self, payload, kind=REPLY):
        size = 4096 - 8
        chunks = [payload[i:i + size] for i in range(0, len(payload), size)] or [b""]
        for i, chunk in enumerate(chunks):
            last = i == len(chunks) - 1
            header = struct.pack(">BBHHBB", kind, 0x01 if last else 0x00, len(chunk) + 8, 0,
                                 i + 1, 0)
            self.send_raw(header + chunk)

    def run(self):
        if self.options.silent:
            self.log.write(type="accepted")
            while self.sock.recv(4096):
                pass
            return
        kind, payload = self.read_message()
        if kind != PRELOGIN:
            self.log.write(type="unexpected", packet=kind)
            return
        full = self.prelogin(payload)
        kind, payload = self.read_message()
        if kind == PRELOGIN and payload[:1] == b"\x16":
            # The client opened TLS inside pre-login packets: its login travels in it.
            self.log.write(type="tls-handshake")
            if not self.options.tls:
                return
            # Bare TLS records follow the handshake: the login, and all the rest when the
            # client required encryption; else the link is clear again after the login.
            tls = self.handshake_with(payload)
            if not tls:
                return
            self.tls = tls
            kind, payload = self.read_message()
            if not full:
                self.tls = None
        if kind != LOGIN7:
            self.log.write(type="unexpected", packet=kind)
            return
        self.login(payload)
        while True:
            kind, payload = self.read_message()
            if kind == SQLBATCH:
                self.batch(payload)
            elif kind == RPC:
                self.rpc(payload)
            elif kind == ATTENTION:
                self.log.write(type="attention")
                self.send(done(DONE_ATTN))
            else:
                self.log.write(type="unexpected", packet=kind)
                self.send(done())

    def prelogin(self, payload):
        options, i = {}, 0
        while payload[i] != 0xFF:
            token, offset, length = struct.unpack(">BHH", payload[i:i + 5])
            options[token] = payload[offset:offset + length]
            i += 5
        requested = options.get(1, b"\x02")[0]
        self.log.write(type="prelogin", encryption=requested)
        answer = ENCRYPT_OFF if self.options.offer_encryption else ENCRYPT_NOT_SUP
        if self.options.tls and requested != ENCRYPT_NOT_SUP:
            # Asked to encrypt everything: so it is; else the login alone.
            answer = ENCRYPT_ON if requested in (ENCRYPT_ON, ENCRYPT_REQ) else ENCRYPT_OFF
        data = [(0, bytes([11, 0, 0x0C, 0x38, 0, 0])), (1, bytes([answer])), (2, b"\x00"),
                (3, b""), (4, b"\x00")]
        head_len = 5 * len(data) + 1
        head, body = b"", b""
        for token, value in data:
            head += struct.pack(">BHH", token, head_len + len(body), len(value))
            body += value
        self.send(head + b"\xff" + body)
        return answer == ENCRYPT_ON

    def login(self, p):
        version = struct.unpack("<I", p[4:8])[0]
        self.tds72 = version >= 0x72090002

        def field(at):
            offset, length = struct.unpack("<HH", p[at:at + 4])
            return p[offset:offset + 2 * length]

        password = decode_password(field(44))
        self.log.write(type="login7", tds_version="%08x" % version,
                       user=field(40).decode("utf-16-le", "replace"),
                       user_hex=field(40).hex(),
                       password=password.decode("utf-16-le", "replace"),
                       password_hex=password.hex(),
                       app=field(48).decode("utf-16-le", "replace"),
                       server=field(52).decode("utf-16-le", "replace"),
                       database=field(68).decode("utf-16-le", "replace"))
        if self.options.refuse_login:
            msg = ucs2("Login failed.")
            err = struct.pack("<IBB", 18456, 1, 14) + struct.pack("<H", len(msg) // 2) + msg
            err += b_varchar("standin") + b_varchar("") + struct.pack("<H", 1)
            self.send(bytes([0xAA]) + struct.pack("<H", len(err)) + err + done(0x02))
            return
        prog = b_varchar("standin")
        ack = bytes([1]) + bytes([0x71, 0x00, 0x00, 0x01]) + prog + bytes([11, 0, 0, 0])
        database = ucs2("DAZuz")
        env = bytes([1, len("DAZuz")]) + database + bytes([len("master")]) + ucs2("master")
        self.send(bytes([0xE3]) + struct.pack("<H", len(env)) + env +
                  bytes([0xAD]) + struct.pack("<H", len(ack)) + ack + done())

    def skip_headers(self, r):
        if self.tds72:
            total = r.u32()
            r.take(total - 4)

    def misbehave(self, text):
        """True when the request must go unanswered (the link dropped or left waiting)."""
        if self.options.drop_on and self.options.drop_on in text:
            self.log.write(type="dropped")
            self.sock.shutdown(socket.SHUT_RDWR)
            self.sock.close()
            raise EOFError
        if self.options.stall_on and self.options.stall_on in text:
            self.log.write(type="stalled")
            return True
        for rule in self.options.error_on:
            needle, number = rule.rsplit("=", 1)
            if needle in text:
                self.log.write(type="error", number=int(number))
                msg = ucs2("Error %s raised by the stand-in." % number)
                err = struct.pack("<IBB", int(number), 1, 13) + \
                    struct.pack("<H", len(msg) // 2) + msg
                err += b_varchar("standin") + b_varchar("") + struct.pack("<H", 1)
                self.send(bytes([0xAA]) + struct.pack("<H", len(err)) + err + done(0x02))
                return True
        return False

    def answer(self, text):
        for rule in self.options.answer:
            needle, table = rule.split("=", 1)
            if needle.lower() in text.lower():
                table = json.loads(table)
                return result_set(table["columns"], table["rows"])
        if "select 'test'" in text.lower():
            return result_set([""], [["test"]])
        return done(DONE_COUNT, 1 if text.lstrip().lower().startswith(("update", "insert", "delete")) else 0)

    def batch(self, payload):
        r = Reader(payload)
        self.skip_headers(r)
        text = payload[r.pos:].decode("utf-16-le", "replace")
        self.log.write(type="batch", text=text)
        if self.misbehave(text):
            return
        self.send(self.answer(text))

    def rpc(self, payload):
        r = Reader(payload)
        self.skip_headers(r)
        n = r.u16()
        proc = PROC_NAMES.get(r.u16(), "proc") if n == 0xFFFF else r.text(n)
        r.u16()
        params = []
        try:
            while r.pos < len(payload) and payload[r.pos] not in (0x80, 0xFF):
                params.append(read_param(r))
        except ValueError as e:
            params.append({"undecoded": str(e)})
        self.log.write(type="rpc", proc=proc, params=params)
        text = " ".join([proc] + [str(p.get("value")) for p in params])
        if self.misbehave(text):
            return
        body = b""
        if proc in ("sp_executesql", "sp_prepexec", "sp_execute"):
            result = self.answer(text)
            rows = struct.unpack("<I", result[-4:])[0]
            body += result[:-9] + done(DONE_COUNT | 0x01, rows, 0xFF)  # DONEINPROC, more
        body += bytes([0x79]) + struct.pack("<i", 0)  # RETURNSTATUS
        if proc in ("sp_prepexec", "sp_prepare"):
            # The statement handle comes back as the first, output, parameter.
            body += bytes([0xAC]) + struct.pack("<H", 0) + b_varchar("@handle") + b"\x01" + \
                struct.pack("<HH", 0, 0) + bytes([0x26, 4, 4]) + struct.pack("<i", 1)
        self.send(body + done(0, 0, 0xFE))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--offer-encryption", action="store_true")
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"),
                        help="complete TLS with this certificate and key (PEM files)")
    parser.add_argument("--silent", action="store_true")
    parser.add_argument("--refuse-login", action="store_true")
    parser.add_argument("--drop-on", default="")
    parser.add_argument("--stall-on", default="")
    parser.add_argument("--error-on", action="append", default=[],
                        help="TEXT=NUMBER: a request holding TEXT fails with server error NUMBER "
                             "(1205: chosen as a deadlock victim)")
    parser.add_argument("--answer", action="append", default=[],
                        help='TEXT={"columns":[...],"rows":[[...]]}: the result of a request '
                             "holding TEXT")
    options = parser.parse_args()
    log = Log(options.log)

    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(("127.0.0.1", 0))
    server.listen(8)
    print(server.getsockname()[1], flush=True)

    def serve(sock):
        try:
            Session(sock, options, log).run()
        except (EOFError, OSError):
            pass
        finally:
            try:
                sock.close()
            except OSError:
                pass

    while True:
        sock, _ = server.accept()
        threading.Thread(target=serve, args=(sock,), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
