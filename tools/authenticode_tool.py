#!/usr/bin/env python3
"""The publisher's helper for Windows programs (used by publish-update.sh and
the build): reads a program with pefile and handles chains of succession
records made with the publishers' certificate keys (openssl).

    authenticode_tool.py version PROGRAM.exe
    authenticode_tool.py endorse OLD.crt OLD.key NEW.crt NEW.key CHAIN
    authenticode_tool.py embed OBJCOPY CHAIN PROGRAM.exe
    authenticode_tool.py chain PROGRAM.exe
    authenticode_tool.py check PROGRAM.exe SIGNER.crt [PUBLISHER.crt]

`version` prints the four-part ProductVersion of the version resource.
`endorse` appends the link "NEW's key succeeds OLD's key", signed with both
keys, to the chain file CHAIN (made when missing); the build puts the chain in
the program's section ".dzchain" (DZ_WIN_SIGN_CHAIN) with `embed`, which adds
or replaces that section of an unsigned program with the mingw OBJCOPY (sign
the program afterwards: the signature must cover it). `chain` prints the chain
a program carries. `check` succeeds when the program's chain is valid and ends
at SIGNER's key, and, with PUBLISHER, when a program signed by PUBLISHER's key
would accept it (the same key, or a chain leading from it).

The chain's format and the statement a link's keys sign are those the program
reads (platform/common/SuccessionChain.h): keys are SubjectPublicKeyInfo DER, links
are RSA PKCS #1 v1.5 signatures over SHA-256. Exit status 0 on success, 1 on
failure, 2 on wrong usage.
"""

import hashlib
import os
import re
import subprocess
import sys
import tempfile

MAGIC = b"DZCHAIN\x01"
STATEMENT_CONTEXT = b"DZ key succession\x01"
SECTION = b".dzchain"
MAX_LINKS = 32
MAX_FIELD = 2048
RSA_OID = bytes.fromhex("06092a864886f70d010101")


class Refused(Exception):
    pass


# --- the chain format ------------------------------------------------------------

def field(data):
    return len(data).to_bytes(2, "little") + data


def statement(old_key, new_key):
    return STATEMENT_CONTEXT + field(old_key) + field(new_key)


def encode(links):
    """links: [(old key, new key, old signature, new signature)]."""
    return MAGIC + bytes([len(links)]) + b"".join(
        b"".join(field(part) for part in link) for link in links)


def parse(chain):
    """The links of `chain`; raises Refused when it is malformed."""
    if not chain:
        return []
    if len(chain) < 9 or chain[:8] != MAGIC or not 1 <= chain[8] <= MAX_LINKS:
        raise Refused("not a chain of succession records")
    at, links = 9, []
    for _ in range(chain[8]):
        parts = []
        for _ in range(4):
            if at + 2 > len(chain):
                raise Refused("the chain is cut short")
            length = int.from_bytes(chain[at:at + 2], "little")
            if not 0 < length <= MAX_FIELD or at + 2 + length > len(chain):
                raise Refused("a field of the chain is empty, too long or cut short")
            parts.append(chain[at + 2:at + 2 + length])
            at += 2 + length
        links.append(tuple(parts))
    if at != len(chain):
        raise Refused("bytes follow the chain's last link")
    return links


# --- keys and signatures through openssl ----------------------------------------

def openssl(*args, data=None):
    r = subprocess.run(["openssl", *args], input=data, capture_output=True, check=False)
    if r.returncode != 0:
        raise Refused(f"openssl {args[0]}: {r.stderr.decode(errors='replace').strip()}")
    return r.stdout


def certificate_key(certificate):
    """The DER SubjectPublicKeyInfo of a certificate (PEM file)."""
    pem = openssl("x509", "-in", certificate, "-noout", "-pubkey")
    return openssl("pkey", "-pubin", "-outform", "DER", data=pem)


def secret_key_public(key):
    return openssl("pkey", "-in", key, "-pubout", "-outform", "DER")


def sign(key, message):
    return openssl("dgst", "-sha256", "-sign", key, data=message)


def verify(public_der, message, signature):
    with tempfile.TemporaryDirectory() as work:
        public = os.path.join(work, "key.pem")
        sig = os.path.join(work, "signature")
        with open(public, "wb") as f:
            f.write(openssl("pkey", "-pubin", "-inform", "DER", "-outform", "PEM",
                            data=public_der))
        with open(sig, "wb") as f:
            f.write(signature)
        r = subprocess.run(["openssl", "dgst", "-sha256", "-verify", public, "-signature", sig],
                           input=message, capture_output=True, check=False)
        return r.returncode == 0


def fingerprint(key):
    return "sha256:" + hashlib.sha256(key).hexdigest()


def chain_valid(links, signer):
    """Raises Refused unless the links are one unbroken chain ending at `signer`,
    every key once, every link signed by both its keys."""
    if not links:
        return
    if links[-1][1] != signer:
        raise Refused("the chain does not end at the signer's key")
    seen = [links[0][0]]
    for i, (old, new, old_signature, new_signature) in enumerate(links):
        if i > 0 and links[i - 1][1] != old:
            raise Refused(f"link {i + 1} does not continue the chain")
        if new in seen:
            raise Refused(f"link {i + 1} names a key the chain already holds")
        seen.append(new)
        text = statement(old, new)
        if not verify(old, text, old_signature) or not verify(new, text, new_signature):
            raise Refused(f"link {i + 1} is not signed by both its keys")


# --- Windows programs ----------------------------------------------------------------

def pefile_module():
    try:
        import pefile
    except ImportError:
        # Debian's python3-pefile, for a python3 of another installation
        # (pyenv, a virtual environment) that comes first on the PATH.
        sys.path.append("/usr/lib/python3/dist-packages")
        import pefile
    return pefile


def load(program):
    pefile = pefile_module()
    try:
        return pefile.PE(program, fast_load=True)
    except pefile.PEFormatError as e:
        raise Refused(f"{program} is not a Windows program: {e}")


def program_chain(program):
    pe = load(program)
    found = [s for s in pe.sections if s.Name.rstrip(b"\0") == SECTION]
    if not found:
        return b""
    if len(found) > 1:
        raise Refused(f"{program} has more than one chain section")
    section = found[0]
    size = section.SizeOfRawData
    if 0 < section.Misc_VirtualSize < size:
        size = section.Misc_VirtualSize
    data = pe.__data__[section.PointerToRawData:section.PointerToRawData + size]
    return bytes(data)


def program_version(program):
    pefile = pefile_module()
    pe = load(program)
    pe.parse_data_directories(
        directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    found = {}
    for info in getattr(pe, "FileInfo", None) or []:
        for entry in info:
            if getattr(entry, "Key", b"") != b"StringFileInfo":
                continue
            for table in entry.StringTable:
                value = table.entries.get(b"ProductVersion")
                if value is not None:
                    found[table.LangID.decode(errors="replace").lower()] = value.decode(
                        errors="replace").rstrip("\0").strip()
    text = found.get("041204b0") or next(iter(found.values()), "")
    if not re.fullmatch(r"\d{1,5}\.\d{1,5}\.\d{1,5}\.\d{1,5}", text):
        raise Refused(f"{program} has no four-part ProductVersion in its version resource")
    return text


def print_chain(links):
    if links:
        print(f"chain: {fingerprint(links[0][0])}")
        for link in links:
            print(f"   -> {fingerprint(link[1])}")


# --- commands ------------------------------------------------------------------------

def endorse(old_certificate, old_key, new_certificate, new_key, chain_path):
    old, new = certificate_key(old_certificate), certificate_key(new_certificate)
    if secret_key_public(old_key) != old:
        raise Refused(f"{old_key} is not the key of {old_certificate}")
    if secret_key_public(new_key) != new:
        raise Refused(f"{new_key} is not the key of {new_certificate}")
    for key, name in ((old, old_certificate), (new, new_certificate)):
        if RSA_OID not in key[:24]:
            raise Refused(f"{name} has no RSA key (links are RSA signatures)")
    try:
        with open(chain_path, "rb") as f:
            links = parse(f.read())
    except FileNotFoundError:
        links = []
    if links:
        chain_valid(links, links[-1][1])
        if links[-1][1] != old:
            raise Refused(f"{chain_path} does not end at the key of {old_certificate}")
    if len(links) >= MAX_LINKS:
        raise Refused(f"{chain_path} is full")
    text = statement(old, new)
    links.append((old, new, sign(old_key, text), sign(new_key, text)))
    chain_valid(links, new)
    folder = os.path.dirname(os.path.abspath(chain_path))
    fd, temp = tempfile.mkstemp(prefix=".chain-", dir=folder)
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(encode(links))
            f.flush()
            os.fsync(f.fileno())
        os.chmod(temp, 0o644)
        os.replace(temp, chain_path)
    except BaseException:
        os.unlink(temp)
        raise
    print(f"{chain_path}: {fingerprint(new)} now succeeds {fingerprint(old)}")
    print_chain(links)


def embed(objcopy, chain_path, program):
    with open(chain_path, "rb") as f:
        chain = f.read()
    if not parse(chain):
        raise Refused(f"{chain_path} holds no links")

    def run(*args):
        r = subprocess.run([objcopy, *args, program], capture_output=True, check=False)
        if r.returncode != 0:
            raise Refused(f"{objcopy}: {r.stderr.decode(errors='replace').strip()}")

    run("--remove-section", SECTION.decode())
    # A new section must lie in the image, after every other one.
    pe = load(program)
    alignment = pe.OPTIONAL_HEADER.SectionAlignment
    end = max(s.VirtualAddress + max(s.Misc_VirtualSize, s.SizeOfRawData) for s in pe.sections)
    address = pe.OPTIONAL_HEADER.ImageBase + (end + alignment - 1) // alignment * alignment
    pe.close()
    run("--add-section", f"{SECTION.decode()}={chain_path}", "--set-section-flags",
        f"{SECTION.decode()}=readonly,data", "--change-section-address",
        f"{SECTION.decode()}={address:#x}")
    return parse(program_chain(program))


def embed_command(objcopy, chain_path, program):
    links = embed(objcopy, chain_path, program)
    print(f"{program}: carries its chain in section {SECTION.decode()}")
    print_chain(links)


def check(program, signer_certificate, publisher_certificate=None):
    links = parse(program_chain(program))
    signer = certificate_key(signer_certificate)
    chain_valid(links, signer)
    if publisher_certificate:
        publisher = certificate_key(publisher_certificate)
        if publisher != signer and publisher not in [link[0] for link in links]:
            raise Refused(f"signed by a certificate whose key is not the publisher's: its key "
                          f"{fingerprint(signer)} is neither the key of "
                          f"{publisher_certificate} nor a successor of it")
    print(f"{program}: signed by {fingerprint(signer)}")
    print_chain(links)


def main(argv):
    commands = {
        "version": (lambda p: print(program_version(p)), (1,)),
        "endorse": (endorse, (5,)),
        "embed": (embed_command, (3,)),
        "chain": (lambda p: print_chain(parse(program_chain(p))), (1,)),
        "check": (check, (2, 3)),
    }
    if len(argv) < 2 or argv[1] not in commands or len(argv) - 2 not in commands[argv[1]][1]:
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    try:
        commands[argv[1]][0](*argv[2:])
    except Refused as e:
        print(f"authenticode_tool: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
