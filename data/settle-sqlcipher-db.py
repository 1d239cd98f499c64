#!/usr/bin/env python3
"""Re-encrypts a SQLCipher 3 database so that the same content and key always
give the same bytes.

SQLCipher draws the file's salt and every page's IV from a random source, so
two builds of ProductData.db from one SQL text differ in every page, and with
them the zip and the installer that ship it. This rewrites the file in the
same format (the defaults of SQLCipher 3: PBKDF2-HMAC-SHA1 with 64000
iterations, AES-256-CBC, an HMAC-SHA1 per page over ciphertext, IV and the
little-endian page number, a 48-byte reserve) with the salt and the IVs taken
from a keyed hash of the content. Every page's HMAC is checked on the way in,
so a file in any other format stops the build instead of being mangled.

    settle-sqlcipher-db.py KEY FILE      rewrites FILE in place
"""
import hashlib
import hmac
import sys

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

PAGE_SIZE = 1024
SALT_SIZE = 16
RESERVE = 48          # IV (16) and HMAC-SHA1 (20), rounded up to AES blocks
IV_SIZE = 16
HMAC_SIZE = 20
KDF_ITER = 64000
HMAC_KDF_ITER = 2
HMAC_SALT_MASK = 0x3A


def derive_keys(passphrase: bytes, salt: bytes):
    key = hashlib.pbkdf2_hmac("sha1", passphrase, salt, KDF_ITER, 32)
    hmac_salt = bytes(b ^ HMAC_SALT_MASK for b in salt)
    return key, hashlib.pbkdf2_hmac("sha1", key, hmac_salt, HMAC_KDF_ITER, 32)


def page_mac(hmac_key: bytes, pgno: int, data_and_iv: bytes) -> bytes:
    return hmac.new(hmac_key, data_and_iv + pgno.to_bytes(4, "little"), hashlib.sha1).digest()


def aes(key: bytes, iv: bytes, data: bytes, encrypt: bool) -> bytes:
    cipher = Cipher(algorithms.AES(key), modes.CBC(iv))
    op = cipher.encryptor() if encrypt else cipher.decryptor()
    return op.update(data) + op.finalize()


def split_page(pgno: int):
    """The encrypted part of a page and the region its reserve follows."""
    start = SALT_SIZE if pgno == 1 else 0
    return start, PAGE_SIZE - RESERVE


def decrypt(passphrase: bytes, blob: bytes):
    if len(blob) == 0 or len(blob) % PAGE_SIZE:
        raise ValueError(f"size {len(blob)} is not a whole number of {PAGE_SIZE}-byte pages")
    key, hmac_key = derive_keys(passphrase, blob[:SALT_SIZE])
    pages = []
    for index in range(len(blob) // PAGE_SIZE):
        pgno = index + 1
        raw = blob[index * PAGE_SIZE:(index + 1) * PAGE_SIZE]
        start, end = split_page(pgno)
        iv = raw[end:end + IV_SIZE]
        mac = raw[end + IV_SIZE:end + IV_SIZE + HMAC_SIZE]
        if not hmac.compare_digest(mac, page_mac(hmac_key, pgno, raw[start:end + IV_SIZE])):
            raise ValueError(f"page {pgno}: HMAC does not match (wrong key or not SQLCipher 3 defaults)")
        pages.append(aes(key, iv, raw[start:end], encrypt=False))
    return pages


def settle_change_counter(first_page: bytes) -> bytes:
    """SQLite seeds the file change counter (file offset 24, repeated at 92
    as the counter the version number is valid for) from the bytes already
    at offset 24, which under encryption are random; a fixed counter of 1
    keeps the header valid and the page the same."""
    page = bytearray(first_page)
    one = (1).to_bytes(4, "big")
    page[24 - SALT_SIZE:28 - SALT_SIZE] = one
    page[92 - SALT_SIZE:96 - SALT_SIZE] = one
    return bytes(page)


def encrypt(passphrase: bytes, pages) -> bytes:
    # The salt and the IVs come from the content under the key: the same
    # database gives the same file, and distinct pages never share an IV.
    content = hashlib.sha256(b"".join(pages)).digest()
    salt = hmac.new(passphrase, b"salt" + content, hashlib.sha256).digest()[:SALT_SIZE]
    key, hmac_key = derive_keys(passphrase, salt)
    out = bytearray()
    for index, plain in enumerate(pages):
        pgno = index + 1
        seed = hmac.new(key, pgno.to_bytes(4, "little") + plain, hashlib.sha256).digest()
        iv, filler = seed[:IV_SIZE], seed[IV_SIZE:IV_SIZE + RESERVE - IV_SIZE - HMAC_SIZE]
        data_and_iv = aes(key, iv, plain, encrypt=True) + iv
        page = (salt if pgno == 1 else b"") + data_and_iv + page_mac(hmac_key, pgno, data_and_iv) + filler
        assert len(page) == PAGE_SIZE
        out += page
    return bytes(out)


def main(argv) -> int:
    if len(argv) != 3:
        print(__doc__.strip().splitlines()[-1].strip(), file=sys.stderr)
        return 2
    passphrase, path = argv[1].encode(), argv[2]
    with open(path, "rb") as f:
        blob = f.read()
    try:
        pages = decrypt(passphrase, blob)
    except ValueError as e:
        print(f"settle-sqlcipher-db: {path}: {e}", file=sys.stderr)
        return 1
    settled = encrypt(passphrase, [settle_change_counter(pages[0])] + pages[1:])
    if settled != blob:
        with open(path, "wb") as f:
            f.write(settled)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
