#!/usr/bin/env python3
"""Signed copies of the signature-test program, made on the build host with
openssl and osslsigncode (the tests then run under Windows or Wine):

  make_signed_copies.py OUT_DIR OLDER_EXE NEWER_EXE OBJCOPY

OUT_DIR receives two self-signed code-signing certificates (publisher, other)
made once, and:
  older.exe            OLDER_EXE signed by the publisher
  newer.exe            NEWER_EXE signed by the publisher
  unsigned.exe         NEWER_EXE as built
  other.exe            NEWER_EXE signed by the other certificate
  code-changed.exe     newer.exe with one byte of its code changed
  digest-rewritten.exe code-changed.exe whose signed file digest record was
                       rewritten to match the changed code (the signature and
                       signed attributes kept)
  signature-altered.exe newer.exe with one byte of the signature value changed,
                       the genuine certificate kept
  table-random-in-certificate.exe    newer.exe whose certificate table and
                       certificate were enlarged by 4 KB of random bytes after
                       the signature (outside the file digest, so the
                       signature still verifies)
  table-random-after-certificate.exe the table enlarged the same way, the
                       certificate's own length kept
  table-zeros-in-certificate.exe     as the first, with 4 KB of zeros

and copies for the publisher's changes of key. The publisher's keys, in the
order it used them, are A (publisher), B, C and D (successor1..3); X is the
other certificate. Each copy carries a chain of succession records in its
section ".dzchain" (added with OBJCOPY before signing):
  older-b.exe          OLDER_EXE, chain A-B, signed by B
  chain-ab.exe         NEWER_EXE, chain A-B, signed by B
  chain-abc.exe        NEWER_EXE, chain A-B-C, signed by C
  nochain-b.exe        NEWER_EXE, no chain, signed by B
  link-outsider-old.exe  chain A-B whose old-key signature X made, by B
  link-outsider-new.exe  chain A-B whose new-key signature X made, by B
  chain-from-b.exe     chain B-C, signed by C
  chain-short.exe      chain A-B, signed by C
  chain-gap.exe        chain A-B, C-D (B-C removed), signed by D
  chain-reordered.exe  chain B-C, A-B, signed by C
  changed-*.exe        chain A-B-C with one byte of one field changed, by C
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "tools"))
import authenticode_tool as chains  # noqa: E402


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)


def certificate(out, name):
    key, crt = os.path.join(out, name + ".key"), os.path.join(out, name + ".crt")
    if not (os.path.exists(key) and os.path.exists(crt)):
        run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "3650",
            "-keyout", key, "-out", crt, "-subj", "/CN=Signature test " + name,
            "-addext", "extendedKeyUsage=codeSigning",
            "-addext", "keyUsage=critical,digitalSignature")
    return key, crt


def sign(source, target, key, crt):
    if os.path.exists(target):
        os.remove(target)
    run("osslsigncode", "sign", "-certs", crt, "-key", key, "-h", "sha256",
        "-in", source, "-out", target)


def pe_layout(data):
    """Offsets of the code section's bytes and of the certificate table."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    assert data[pe:pe + 4] == b"PE\0\0"
    sections, optional_size = struct.unpack_from("<H", data, pe + 6)[0], \
        struct.unpack_from("<H", data, pe + 20)[0]
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (96 if magic == 0x10B else 112)
    cert_offset, cert_size = struct.unpack_from("<II", data, directories + 4 * 8)
    table = optional + optional_size
    for i in range(sections):
        header = table + 40 * i
        if data[header:header + 8].rstrip(b"\0") == b".text":
            raw_size, raw_at = struct.unpack_from("<II", data, header + 16)
            return raw_at, raw_size, cert_offset, cert_size
    raise SystemExit("no .text section")


def flip(data, offset):
    data[offset] ^= 0x01


def main():
    out, older, newer, objcopy = sys.argv[1:5]
    os.makedirs(out, exist_ok=True)
    publisher = certificate(out, "publisher")
    other = certificate(out, "other")
    path = lambda name: os.path.join(out, name)

    sign(older, path("older.exe"), *publisher)
    sign(newer, path("newer.exe"), *publisher)
    sign(newer, path("other.exe"), *other)
    shutil.copyfile(newer, path("unsigned.exe"))

    signed = bytearray(open(path("newer.exe"), "rb").read())
    code_at, code_size, cert_at, cert_size = pe_layout(signed)

    changed = bytearray(signed)
    flip(changed, code_at + code_size // 2)
    open(path("code-changed.exe"), "wb").write(changed)

    # osslsigncode reports the digest the signature carries and the one the
    # changed file has; putting the second in place of the first makes the
    # file digest record agree with the code, while the signed attributes
    # still vouch for the original record.
    report = subprocess.run(["osslsigncode", "verify", "-in", path("code-changed.exe")],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True).stdout
    current = re.search(r"Current message digest\s*:\s*([0-9A-F]+)", report).group(1)
    calculated = re.search(r"Calculated message digest\s*:\s*([0-9A-F]+)", report).group(1)
    old, new = bytes.fromhex(current), bytes.fromhex(calculated)
    assert old != new and changed.count(old) == 1
    rewritten = bytearray(changed.replace(old, new))
    open(path("digest-rewritten.exe"), "wb").write(rewritten)

    # Without unsigned attributes, the signature value is the last element of
    # the signed message; change a byte well inside it.
    blob = cert_at + 8
    assert signed[blob] == 0x30 and signed[blob + 1] == 0x82
    der_end = blob + 4 + struct.unpack_from(">H", signed, blob + 2)[0]
    assert der_end <= cert_at + cert_size
    altered = bytearray(signed)
    flip(altered, der_end - 40)
    open(path("signature-altered.exe"), "wb").write(altered)

    # The table is the file's last part; grow it, and its entry in the data
    # directories, and (for two of them) the certificate's dwLength.
    assert cert_at + cert_size == len(signed)
    pe = struct.unpack_from("<I", signed, 0x3C)[0]
    optional = pe + 24
    magic = struct.unpack_from("<H", signed, optional)[0]
    entry = optional + (96 if magic == 0x10B else 112) + 4 * 8
    for name, extra, in_certificate in (
            ("table-random-in-certificate.exe", os.urandom(4096), True),
            ("table-random-after-certificate.exe", os.urandom(4096), False),
            ("table-zeros-in-certificate.exe", bytes(4096), True)):
        grown = bytearray(signed) + extra
        struct.pack_into("<I", grown, entry + 4, cert_size + len(extra))
        if in_certificate:
            length = struct.unpack_from("<I", grown, cert_at)[0]
            struct.pack_into("<I", grown, cert_at, length + len(extra))
        open(path(name), "wb").write(grown)

    succession_copies(out, older, newer, objcopy, publisher, other)


def succession_copies(out, older, newer, objcopy, a, x):
    path = lambda name: os.path.join(out, name)
    b, c, d = (certificate(out, f"successor{i}") for i in (1, 2, 3))
    key = lambda cert: chains.certificate_key(cert[1])

    def link(old, new, old_signer=None, new_signer=None):
        text = chains.statement(key(old), key(new))
        return (key(old), key(new), chains.sign((old_signer or old)[0], text),
                chains.sign((new_signer or new)[0], text))

    def with_chain(source, name, chain, signer):
        with tempfile.TemporaryDirectory(dir=out) as work:
            chain_file, unsigned = os.path.join(work, "chain"), os.path.join(work, "unsigned.exe")
            with open(chain_file, "wb") as f:
                f.write(chain)
            shutil.copyfile(source, unsigned)
            chains.embed(objcopy, chain_file, unsigned)
            sign(unsigned, path(name), *signer)

    ab, bc, cd = link(a, b), link(b, c), link(c, d)
    abc = chains.encode([ab, bc])
    with_chain(older, "older-b.exe", chains.encode([ab]), b)
    with_chain(newer, "chain-ab.exe", chains.encode([ab]), b)
    with_chain(newer, "chain-abc.exe", abc, c)
    sign(newer, path("nochain-b.exe"), *b)
    with_chain(newer, "link-outsider-old.exe", chains.encode([link(a, b, old_signer=x)]), b)
    with_chain(newer, "link-outsider-new.exe", chains.encode([link(a, b, new_signer=x)]), b)
    with_chain(newer, "chain-from-b.exe", chains.encode([bc]), c)
    with_chain(newer, "chain-short.exe", chains.encode([ab]), c)
    with_chain(newer, "chain-gap.exe", chains.encode([ab, cd]), d)
    with_chain(newer, "chain-reordered.exe", chains.encode([bc, ab]), c)
    # One byte in the middle of one field of one link (fields: old key, new
    # key, old key's signature, new key's signature).
    first = 9
    offsets = []
    at = first
    for _ in range(8):
        length = int.from_bytes(abc[at:at + 2], "little")
        offsets.append(at + 2 + length // 2)
        at += 2 + length
    for name, offset in (("changed-old-key", offsets[4]), ("changed-new-key", offsets[1]),
                         ("changed-old-signature", offsets[2]),
                         ("changed-new-signature", offsets[7])):
        changed = bytearray(abc)
        flip(changed, offset)
        with_chain(newer, f"{name}.exe", bytes(changed), c)


if __name__ == "__main__":
    main()
