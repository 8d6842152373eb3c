#!/usr/bin/env python3
"""Opens many TLS connections to a game server on loopback and holds them, silent, until
stdin closes. Used by bench/idle-cost.sh. The connections come from several 127.0.0.x
addresses in turn, as clients of different machines would."""
import argparse
import socket
import ssl
import sys


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--count", type=int, required=True)
    parser.add_argument("--addresses", type=int, default=20)
    args = parser.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    # The server's certificate is self-signed with MD5: accepted at security level 0.
    context.set_ciphers("DEFAULT:@SECLEVEL=0")
    held = []
    failed = 0
    for i in range(args.count):
        source = "127.0.0.%d" % (2 + i % args.addresses)
        try:
            raw = socket.create_connection(("127.0.0.1", args.port), timeout=30, source_address=(source, 0))
            held.append(context.wrap_socket(raw))
        except OSError:
            failed += 1
    print("ready %d %d" % (len(held), failed), flush=True)
    sys.stdin.read()  # hold until the caller closes our input
    for connection in held:
        connection.close()


if __name__ == "__main__":
    main()
