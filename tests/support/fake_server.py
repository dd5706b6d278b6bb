#!/usr/bin/env python3
"""Fake HTTP server for the tests, driven by tests/support/fake_server.cpp.

Listens on 127.0.0.1 with a port of the system's choice. Works as a forward proxy: absolute-form request
lines are answered from the routes, CONNECT opens a TLS tunnel with a certificate for the requested host
signed by a test CA made at start. Commands arrive as JSON lines on stdin, answers go as JSON lines to
stdout; the first line out is {"port": ..., "ca": ...}. End of stdin ends the server.
"""
import base64
import datetime
import hashlib
import http
import json
import os
import socket
import ssl
import sys
import threading
import time
import urllib.parse

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

MAX_LINE = 65536
MAX_HEADERS = 200
MAX_BODY = 64 * 1024 * 1024

lock = threading.Lock()
routes = {}          # (host, target, is_prefix) -> {"replies": [...], "count": n}
default_reply = None
records = []
connection_count = 0
proxy_auth = None    # {"scheme": "basic" or "digest", "user": bytes, "password": bytes} when demanded
barriers = {}        # barrier name -> requests that have come to it
barrier_met = threading.Condition(lock)
BARRIER_SECONDS = 120  # a barrier never met lets its replies go: the test fails rather than hangs
workdir = sys.argv[1] if len(sys.argv) > 1 else os.getcwd()


# ---- test CA -----------------------------------------------------------------------------------

def _now():
    return datetime.datetime.now(datetime.timezone.utc)


def _write_key(key, path):
    with open(path, "wb") as f:
        f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                  serialization.NoEncryption()))


ca_key = ec.generate_private_key(ec.SECP256R1())
ca_name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "Tessarindle Test CA")])
ca_cert = (x509.CertificateBuilder()
           .subject_name(ca_name).issuer_name(ca_name)
           .public_key(ca_key.public_key())
           .serial_number(x509.random_serial_number())
           .not_valid_before(_now() - datetime.timedelta(days=1))
           .not_valid_after(_now() + datetime.timedelta(days=30))
           .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
           .add_extension(x509.KeyUsage(digital_signature=True, content_commitment=False,
                                        key_encipherment=False, data_encipherment=False,
                                        key_agreement=False, key_cert_sign=True, crl_sign=True,
                                        encipher_only=False, decipher_only=False), critical=True)
           .add_extension(x509.SubjectKeyIdentifier.from_public_key(ca_key.public_key()), critical=False)
           .sign(ca_key, hashes.SHA256()))
ca_path = os.path.join(workdir, "ca.pem")
with open(ca_path, "wb") as f:
    f.write(ca_cert.public_bytes(serialization.Encoding.PEM))

contexts = {}


def context_for(host):
    with lock:
        if host in contexts:
            return contexts[host]
    key = ec.generate_private_key(ec.SECP256R1())
    try:
        import ipaddress
        alt = x509.IPAddress(ipaddress.ip_address(host))
    except ValueError:
        alt = x509.DNSName(host)
    cert = (x509.CertificateBuilder()
            .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, host)]))
            .issuer_name(ca_name)
            .public_key(key.public_key())
            .serial_number(x509.random_serial_number())
            .not_valid_before(_now() - datetime.timedelta(days=1))
            .not_valid_after(_now() + datetime.timedelta(days=30))
            .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
            .add_extension(x509.SubjectAlternativeName([alt]), critical=False)
            .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]), critical=False)
            .add_extension(x509.AuthorityKeyIdentifier.from_issuer_public_key(ca_key.public_key()),
                           critical=False)
            .sign(ca_key, hashes.SHA256()))
    stem = os.path.join(workdir, "host-%d" % len(contexts))
    _write_key(key, stem + ".key")
    with open(stem + ".pem", "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(stem + ".pem", stem + ".key")
    with lock:
        contexts.setdefault(host, ctx)
        return contexts[host]


# ---- routes ------------------------------------------------------------------------------------

def find_reply(host, path, query):
    full = path + ("?" + query if query else "")
    with lock:
        entry = None
        for h in (host, "*"):
            e = routes.get((h, full, False)) or routes.get((h, path, False))
            if e is not None:
                entry = e
                break
        if entry is None:
            best = None
            for (h, target, is_prefix), e in routes.items():
                if is_prefix and h in (host, "*") and full.startswith(target):
                    rank = (len(target), h != "*")
                    if best is None or rank > best[0]:
                        best = (rank, e)
            if best is not None:
                entry = best[1]
        if entry is None:
            return default_reply
        replies = entry["replies"]
        reply = replies[min(entry["count"], len(replies) - 1)]
        entry["count"] += 1
        return reply


def parse_reply(j):
    return {
        "status": int(j.get("status", 200)),
        "body": base64.b64decode(j.get("body", "")),
        "body_file": j.get("body_file", ""),
        "content_type": j.get("content_type", "text/html"),
        "headers": [(str(k), str(v)) for k, v in j.get("headers", [])],
        "delay": float(j.get("delay", 0)),
        "drop": bool(j.get("drop", False)),
        "truncate": int(j.get("truncate", -1)),
        "unsized": bool(j.get("unsized", False)),
        "barrier": str(j.get("barrier", "")),
        "barrier_count": int(j.get("barrier_count", 0)),
    }


def arrive(name):
    """Counts one arrival at the barrier `name`; the caller holds the lock."""
    barriers[name] = barriers.get(name, 0) + 1
    barrier_met.notify_all()


def meet(name, count):
    """Holds a request until `count` requests have come to the barrier `name`."""
    with barrier_met:
        arrive(name)
        barrier_met.wait_for(lambda: barriers[name] >= count, timeout=BARRIER_SECONDS)


default_reply = parse_reply({"status": 404, "body": base64.b64encode(
    b"<html><head><title>404 Not Found</title></head><body><h1>Not Found</h1></body></html>").decode()})


# ---- proxy authentication ----------------------------------------------------------------------

REALM = "tessarindle-test"


def auth_params(text):
    """The name=value pairs of a Digest header; quoted values may hold backslash escapes."""
    params, i = {}, 0
    while i < len(text):
        while i < len(text) and text[i] in " ,":
            i += 1
        eq = text.find("=", i)
        if eq < 0:
            break
        name, i = text[i:eq].strip().lower(), eq + 1
        if i < len(text) and text[i] == '"':
            i += 1
            value = ""
            while i < len(text) and text[i] != '"':
                if text[i] == "\\" and i + 1 < len(text):
                    i += 1
                value += text[i]
                i += 1
            i += 1
        else:
            end = text.find(",", i)
            end = len(text) if end < 0 else end
            value, i = text[i:end].strip(), end
        params[name] = value
    return params


def md5(*parts):
    return hashlib.md5(b":".join(parts)).hexdigest().encode()


def proxy_allows(method, headers):
    with lock:
        demand = proxy_auth
    if demand is None:
        return True
    scheme, _, value = header(headers, "Proxy-Authorization").partition(" ")
    if scheme.lower() != demand["scheme"]:
        return False
    if scheme.lower() == "basic":
        return value.strip() == base64.b64encode(demand["user"] + b":" + demand["password"]).decode()
    p = {k: v.encode("latin-1") for k, v in auth_params(value).items()}
    if p.get("username") != demand["user"] or p.get("realm") != REALM.encode():
        return False
    ha1 = md5(demand["user"], REALM.encode(), demand["password"])
    ha2 = md5(method.encode("latin-1"), p.get("uri", b""))
    if p.get("qop"):
        expected = md5(ha1, p.get("nonce", b""), p.get("nc", b""), p.get("cnonce", b""), p["qop"], ha2)
    else:
        expected = md5(ha1, p.get("nonce", b""), ha2)
    return p.get("response", b"").lower() == expected


def challenge(conn, rec):
    """Answers 407 with the challenge of the demanded scheme and ends the connection."""
    rec["challenged"] = True
    record(rec)
    with lock:
        scheme = proxy_auth["scheme"]
    if scheme == "basic":
        offer = 'Basic realm="%s"' % REALM
    else:
        offer = 'Digest realm="%s", qop="auth", nonce="%s", algorithm=MD5' % (REALM, os.urandom(8).hex())
    body = b"<html><body>Proxy Authentication Required</body></html>"
    head = ["HTTP/1.1 407 Proxy Authentication Required", "Proxy-Authenticate: " + offer,
            "Content-Type: text/html", "Content-Length: %d" % len(body), "Connection: close"]
    try:
        conn.send(("\r\n".join(head) + "\r\n\r\n").encode("latin-1") + body)
    except OSError:
        pass
    finish(rec)


# ---- connections -------------------------------------------------------------------------------

class Conn:
    def __init__(self, sock):
        self.sock = sock
        self.buf = b""

    def _fill(self):
        data = self.sock.recv(65536)
        if not data:
            raise EOFError()
        self.buf += data

    def readline(self):
        while b"\n" not in self.buf:
            if len(self.buf) > MAX_LINE:
                raise EOFError()
            self._fill()
        line, self.buf = self.buf.split(b"\n", 1)
        return line.rstrip(b"\r")

    def read(self, n):
        while len(self.buf) < n:
            self._fill()
        data, self.buf = self.buf[:n], self.buf[n:]
        return data

    def send(self, data):
        self.sock.sendall(data)


def read_request(conn):
    line = conn.readline()
    while line == b"":
        line = conn.readline()
    parts = line.decode("latin-1").split(" ")
    if len(parts) != 3:
        raise EOFError()
    headers = []
    while True:
        h = conn.readline()
        if h == b"":
            break
        if len(headers) >= MAX_HEADERS:
            raise EOFError()
        name, _, value = h.decode("latin-1").partition(":")
        headers.append((name.strip(), value.strip()))
    body = b""
    for name, value in headers:
        if name.lower() == "content-length":
            n = int(value)
            if n < 0 or n > MAX_BODY:
                raise EOFError()
            body = conn.read(n)
    return parts[0], parts[1], parts[2], headers, body


def header(headers, name):
    for k, v in headers:
        if k.lower() == name.lower():
            return v
    return ""


def user_info(target, headers):
    """The user information a request carried as sent: before "@" in the target's authority, else in
    the Host header; "" when there is none."""
    rest = target
    for scheme in ("http://", "https://"):
        if rest.lower().startswith(scheme):
            rest = rest[len(scheme):]
            break
    authority = rest.split("/", 1)[0].split("?", 1)[0]
    if "@" in authority:
        return authority.rpartition("@")[0]
    host = header(headers, "Host")
    return host.rpartition("@")[0] if "@" in host else ""


def split_host_port(text, default_port):
    text = text.strip()
    if text.startswith("["):
        host, _, rest = text[1:].partition("]")
        port = rest[1:] if rest.startswith(":") else ""
    else:
        host, _, port = text.rpartition(":") if ":" in text else (text, "", "")
    try:
        port = int(port) if port else default_port
    except ValueError:
        port = default_port
    return host.lower(), port


def record(rec):
    with lock:
        records.append(rec)


def finish(rec):
    with lock:
        rec["finished"] = time.monotonic()


def handle(sock, conn_id):
    conn = Conn(sock)
    tunnel = None  # (host, port) inside a CONNECT tunnel
    try:
        while True:
            try:
                method, target, version, headers, body = read_request(conn)
            except (EOFError, OSError, ValueError, ssl.SSLError):
                return
            rec = {"method": method, "target": target, "headers": headers,
                   "host_header": header(headers, "Host"), "user_info": user_info(target, headers),
                   "body": base64.b64encode(body).decode(), "arrived": time.monotonic(),
                   "finished": 0.0, "connection": conn_id, "tls": tunnel is not None,
                   "absolute": False, "query": "", "challenged": False}
            if method.upper() == "CONNECT":
                host, port = split_host_port(target, 443)
                rec.update(url=target, host=host, port=port, path="")
                if not proxy_allows(method, headers):
                    challenge(conn, rec)
                    return
                record(rec)
                conn.send(b"HTTP/1.1 200 Connection established\r\n\r\n")
                finish(rec)
                try:
                    ctx = context_for(host)
                    sock = ctx.wrap_socket(sock, server_side=True)
                except (OSError, ssl.SSLError, ValueError):
                    return
                conn = Conn(sock)
                tunnel = (host, port)
                continue

            lowered = target.lower()
            if lowered.startswith("http://") or lowered.startswith("https://"):
                u = urllib.parse.urlsplit(target)
                scheme = u.scheme.lower()
                host, port = split_host_port(u.netloc.rpartition("@")[2], 443 if scheme == "https" else 80)
                path, query = u.path or "/", u.query
                rec["absolute"] = True
            else:
                scheme = "https" if tunnel else "http"
                default_port = tunnel[1] if tunnel else 80
                host, port = split_host_port(header(headers, "Host").rpartition("@")[2], default_port)
                if tunnel and not host:
                    host = tunnel[0]
                path, _, query = target.partition("?")
            url = "%s://%s%s%s%s" % (scheme, host,
                                     "" if port == (443 if scheme == "https" else 80) else ":%d" % port,
                                     path, "?" + query if query else "")
            rec.update(url=url, host=host, port=port, path=path, query=query)
            if rec["absolute"] and not tunnel and not proxy_allows(method, headers):
                challenge(conn, rec)
                return
            record(rec)

            reply = find_reply(host, path, query)
            if reply["barrier_count"] > 0:
                meet(reply["barrier"], reply["barrier_count"])
            if reply["delay"] > 0:
                time.sleep(reply["delay"])
            if reply["drop"]:
                finish(rec)
                return
            payload = reply["body"]
            if reply["body_file"]:
                try:
                    with open(reply["body_file"], "rb") as f:
                        payload = f.read()
                except OSError:
                    payload = b""
            try:
                phrase = http.HTTPStatus(reply["status"]).phrase
            except ValueError:
                phrase = "Status"
            # Every reply closes its connection: one request, one connection, so a scripted failure is
            # never hidden by a client's silent retry on a kept connection.
            head = ["HTTP/1.1 %d %s" % (reply["status"], phrase),
                    "Content-Type: %s" % reply["content_type"],
                    "Connection: close"]
            # A reply may announce a size of its own, or none, so that only the closed connection ends it.
            if not header(reply["headers"], "Content-Length") and not reply["unsized"]:
                head.append("Content-Length: %d" % len(payload))
            head += ["%s: %s" % kv for kv in reply["headers"]]
            data = ("\r\n".join(head) + "\r\n\r\n").encode("latin-1")
            if method.upper() != "HEAD":
                data += payload if reply["truncate"] < 0 else payload[:reply["truncate"]]
            # The end is noted before the last byte goes out, so no request that the client sends on
            # receiving this reply can be noted as arriving before it.
            try:
                conn.send(data[:-1])
                finish(rec)
                conn.send(data[-1:])
            except OSError:
                finish(rec)
                return
            return
    finally:
        try:
            sock.close()
        except OSError:
            pass


def serve(listener):
    global connection_count
    while True:
        try:
            sock, _ = listener.accept()
        except OSError:
            continue
        with lock:
            connection_count += 1
            conn_id = connection_count
        threading.Thread(target=handle, args=(sock, conn_id), daemon=True).start()


# ---- commands ----------------------------------------------------------------------------------

def command(j):
    global default_reply, proxy_auth
    cmd = j.get("cmd")
    if cmd == "route":
        replies = [parse_reply(r) for r in j.get("replies", [])] or [default_reply]
        key = (j.get("host", "*").lower(), j.get("target", "/"), bool(j.get("prefix", False)))
        with lock:
            routes[key] = {"replies": replies, "count": 0}
        return {"ok": True}
    if cmd == "default":
        reply = parse_reply(j.get("reply", {}))
        with lock:
            default_reply = reply
        return {"ok": True}
    if cmd == "proxy_auth":
        scheme = j.get("scheme", "").lower()
        demand = None
        if scheme:
            demand = {"scheme": scheme, "user": base64.b64decode(j.get("user", "")),
                      "password": base64.b64decode(j.get("password", ""))}
        with lock:
            proxy_auth = demand
        return {"ok": True}
    if cmd == "clear_routes":
        with lock:
            routes.clear()
            barriers.clear()
        return {"ok": True}
    if cmd == "arrive":
        with barrier_met:
            arrive(str(j.get("barrier", "")))
        return {"ok": True}
    if cmd == "requests":
        with lock:
            return {"ok": True, "requests": [dict(r) for r in records]}
    if cmd == "count":
        with lock:
            return {"ok": True, "count": len(records)}
    if cmd == "clear_requests":
        with lock:
            records.clear()
        return {"ok": True}
    return {"ok": False, "error": "unknown command"}


def main():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(128)
    threading.Thread(target=serve, args=(listener,), daemon=True).start()
    out = sys.stdout
    out.write(json.dumps({"port": listener.getsockname()[1], "ca": ca_path}) + "\n")
    out.flush()
    for line in sys.stdin.buffer:
        line = line.strip()
        if not line:
            continue
        try:
            answer = command(json.loads(line))
        except Exception as e:  # a bad command must not end the server
            answer = {"ok": False, "error": str(e)}
        out.write(json.dumps(answer) + "\n")
        out.flush()
        if answer.get("quit"):
            break
    os._exit(0)


if __name__ == "__main__":
    main()
