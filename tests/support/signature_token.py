#!/usr/bin/env python3
"""Takes the signature timestamp out of a signed message, for `openssl ts -verify`.

Usage: signature_token.py MESSAGE.der TOKEN_OUT
Writes the first signer's signature-time-stamp token (DER) to TOKEN_OUT and
prints the SHA-256 of the signature value it must stand on, in hex.
"""
import hashlib
import sys


def element(data, at):
    tag, length, start = data[at], data[at + 1], at + 2
    if length & 0x80:
        digits = length & 0x7F
        length = int.from_bytes(data[start:start + digits], "big")
        start += digits
    return tag, start, start + length


def children(data, start, end):
    out = []
    while start < end:
        out.append(element(data, start))
        start = out[-1][2]
    return out


data = open(sys.argv[1], "rb").read()
_, s, e = element(data, 0)                       # ContentInfo
_, s, e = children(data, s, e)[1]                # [0]
_, s, e = element(data, s)                       # SignedData
_, s, e = children(data, s, e)[-1]               # signerInfos
_, s, e = element(data, s)                       # SignerInfo
fields = children(data, s, e)
value = next(data[fs:fe] for tag, fs, fe in fields[3:] if tag == 0x04)
oid = bytes.fromhex("060B2A864886F70D010910020E")
for tag, fs, fe in children(data, fields[-1][1], fields[-1][2]) if fields[-1][0] == 0xA1 else []:
    parts = children(data, fs, fe)
    header = data[parts[0][1] - 2:parts[0][2]]
    if header == oid:
        _, vs, ve = parts[1]
        _, ts, te = element(data, vs)
        start = vs
        open(sys.argv[2], "wb").write(data[start:te])
        print(hashlib.sha256(value).hexdigest())
        sys.exit(0)
sys.exit("no signature timestamp")
