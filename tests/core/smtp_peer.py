#!/usr/bin/python3
"""A real SMTP server (aiosmtpd) on loopback for the mail client's tests.

Makes a test CA and a server certificate for "localhost" and 127.0.0.1 in the certificate
folder (with the openssl tool) unless they are there already, listens on a free port of --host, writes the port to "port" once it
accepts connections, and records each mail: "envelope.txt" (sender, recipients, login) and
"mail.eml" (the data as received). LOGIN and PLAIN are aiosmtpd's own; CRAM-MD5 and
DIGEST-MD5 are checked here with the standard library's HMAC and MD5.
"""
import argparse
import asyncio
import base64
import hashlib
import hmac
import os
import ssl
import subprocess
import warnings

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

# aiosmtpd warns about its own deprecated session field on every login.
warnings.simplefilter("ignore")

parser = argparse.ArgumentParser()
parser.add_argument("--dir", required=True)
parser.add_argument("--certs", help="folder of the test CA and server certificate, made there when missing")
parser.add_argument("--host", default="127.0.0.1")
parser.add_argument("--tls", choices=["starttls", "implicit", "none"], default="starttls")
parser.add_argument("--mechanisms", default="LOGIN,PLAIN", help="offered AUTH mechanisms; empty: no AUTH")
parser.add_argument("--user", default="tester")
parser.add_argument("--password", default="s3cret pass")
args = parser.parse_args()
work = args.dir
certs = args.certs or work


def make_certificates():
    if os.path.exists(os.path.join(certs, "server.crt")):
        return
    def run(*command):
        subprocess.run(["openssl", *command], cwd=certs, check=True, capture_output=True)
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.crt", "-days", "2", "-subj", "/CN=Mail Test CA",
        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign")
    run("req", *ec, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=localhost")
    with open(os.path.join(certs, "san.cnf"), "w") as f:
        f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n")
    run("x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial",
        "-out", "server.crt", "-days", "2", "-extfile", "san.cnf")


class Handler:
    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        if args.mechanisms:
            return responses
        return [r for r in responses if not r.startswith("250-AUTH")]

    async def handle_DATA(self, server, session, envelope):
        login = session.auth_data.login.decode() if isinstance(session.auth_data, LoginPassword) else ""
        with open(os.path.join(work, "envelope.txt"), "w") as f:
            f.write("\n".join([envelope.mail_from, *envelope.rcpt_tos, login]) + "\n")
        with open(os.path.join(work, "mail.eml"), "wb") as f:
            f.write(envelope.original_content)
        return "250 OK queued"

    async def auth_CRAM__MD5(self, server, _):
        challenge = b"<1896.697170952@mail.test>"
        answer = await server.challenge_auth(challenge)
        if not isinstance(answer, bytes) or b" " not in answer:
            return AuthResult(success=False, handled=False)
        user, digest = answer.split(b" ", 1)
        want = hmac.new(args.password.encode(), challenge, hashlib.md5).hexdigest().encode()
        ok = user.decode() == args.user and hmac.compare_digest(digest, want)
        return AuthResult(success=ok, handled=False, auth_data=LoginPassword(user, b""))

    async def auth_DIGEST__MD5(self, server, _):
        nonce, realm = "OA6MG9tEQGm2hh", "mail.test"
        answer = await server.challenge_auth(f'realm="{realm}",nonce="{nonce}",qop="auth",charset=utf-8,algorithm=md5-sess')
        if not isinstance(answer, bytes):
            return AuthResult(success=False, handled=False)
        fields = {}
        for part in answer.decode().split(","):
            key, _, value = part.partition("=")
            fields[key] = value.strip('"')
        def h(data):
            return hashlib.md5(data).hexdigest()
        a1 = hashlib.md5(f"{args.user}:{realm}:{args.password}".encode()).digest() + \
            f":{nonce}:{fields.get('cnonce', '')}".encode()
        a2 = f"AUTHENTICATE:{fields.get('digest-uri', '')}".encode()
        want = h(f"{h(a1)}:{nonce}:{fields.get('nc', '')}:{fields.get('cnonce', '')}:auth:{h(a2)}".encode())
        ok = fields.get("username") == args.user and fields.get("response") == want and \
            fields.get("digest-uri") == "smtp/" + args.host
        if not ok:
            return AuthResult(success=False, handled=False)
        # RFC 2831 step two: the server proves itself, the client answers with an empty line.
        await server.challenge_auth("rspauth=0")
        return AuthResult(success=True, auth_data=LoginPassword(args.user.encode(), b""))


def authenticator(server, session, envelope, mechanism, data):
    ok = isinstance(data, LoginPassword) and data.login == args.user.encode() and data.password == args.password.encode()
    return AuthResult(success=ok, handled=False, auth_data=data)


async def main():
    make_certificates()
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(os.path.join(certs, "server.crt"), os.path.join(certs, "server.key"))
    offered = [m for m in args.mechanisms.split(",") if m]
    excluded = [m for m in ("LOGIN", "PLAIN", "CRAM-MD5", "DIGEST-MD5") if m not in offered]
    handler = Handler()

    def factory():
        return SMTP(handler, hostname="mail.test", authenticator=authenticator, auth_exclude_mechanism=excluded,
                    tls_context=context if args.tls == "starttls" else None,
                    auth_require_tls=args.tls == "starttls")

    loop = asyncio.get_running_loop()
    server = await loop.create_server(factory, args.host, 0, ssl=context if args.tls == "implicit" else None)
    port = server.sockets[0].getsockname()[1]
    with open(os.path.join(work, "port.tmp"), "w") as f:
        f.write(str(port))
    os.rename(os.path.join(work, "port.tmp"), os.path.join(work, "port"))
    async with server:
        await server.serve_forever()

asyncio.run(main())
