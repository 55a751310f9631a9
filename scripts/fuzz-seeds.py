#!/usr/bin/env python3
"""Writes the hand-made seeds of the fuzz targets that speak a protocol.

    scripts/fuzz-seeds.py

Each seed is a well-formed exchange (a whole fetch over pipes, a tresk3
transfer, a server session) that the fuzzer then varies; seeds it found
itself are kept beside these under their hash names. Running it again
rewrites the same files.
"""
import os
import struct
import zlib

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fuzz", "corpus")
DEFAULT_KEY = b"kivconf traffic!"
SEP = b"\n---\n"
QUEUES = b"[queues]\nq1=Laser north\nq2=Laser south\n\n[queues\\q1]\nport=9100\n"
REMOTE = b"%TBXDATA%/kivconfig/cache/tambrix/queues.ini"
SERVED = b"kivconfig/cache/tambrix/queues.ini\n"


def write(target, name, data):
    folder = os.path.join(ROOT, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def rc4(key, data):
    s = list(range(256))
    j = 0
    for i in range(256):
        j = (j + s[i] + key[i % len(key)]) % 256
        s[i], s[j] = s[j], s[i]
    i = j = 0
    out = bytearray()
    for b in data:
        i = (i + 1) % 256
        j = (j + s[i]) % 256
        s[i], s[j] = s[j], s[i]
        out.append(b ^ s[(s[i] + s[j]) % 256])
    return bytes(out)


def u32(*values):
    return b"".join(struct.pack(">I", v & 0xFFFFFFFF) for v in values)


# ---- pTel: requests (client to server) and answers ---------------------------

def request(command, payload=b"", key=None):
    if key is not None and command != 15:
        payload = rc4(key, payload)
    return u32(command, len(payload)) + payload


def name(text):
    return text + b"\0"


def answer(result, error=0, data=b"", key=None):
    if key is not None:
        data = rc4(key, data)
    return u32(result, error) + data


def get_request(remote, data_pipe, answer_pipe, block, offset):
    return (remote.ljust(256, b"\0") + data_pipe.ljust(32, b"\0") + answer_pipe.ljust(32, b"\0") +
            u32(block, offset))


def block_answer(status, more, size):
    return u32(status, more, size)


def fetch_answers(content, block, chunk=1452, key=None, number=123):
    """Every answer a server gives to one whole fetch over pipes."""
    out = answer(-1, 1051)  # no tresk3 server registered
    out += answer(number) + answer(0) + answer(1) + answer(2)
    offset = 0
    while True:
        n = min(block, len(content) - offset)
        more = 1 if offset + n < len(content) else 0
        out += answer(328) + answer(12)
        out += answer(12, 0, block_answer(0, more, len(content)), key)
        out += answer(3)
        for at in range(0, n, chunk):
            piece = content[offset + at:offset + min(at + chunk, n)]
            out += answer(len(piece), 0, piece, key)
        out += answer(0) + answer(0) + answer(0)
        offset += n
        if not more:
            break
    return out + answer(0)


def fetch_requests(remote, key=None, chunks=(1,)):
    """What a client sends for one fetch of a one-block file, as the server
    sees it: answer pipe 1, request pipe 2, data pipe 3."""
    an, ge = b"TRESK_TAMBRIX_AN_000001", b"TRESK_TAMBRIX_GE_000001"
    out = request(15, u32(43, 0) + b"\0")
    out += request(2, name(b"TRESK3_TAMBRIX"), key) + request(14, b"", key)
    out += request(1, name(an), key) + request(2, name(an), key) + request(2, name(b"TRESK_TAMBRIX"), key)
    get = get_request(remote, ge, an, 50820, 0)
    out += request(4, u32(2, len(get)) + get, key)
    out += request(19, u32(1), key) + request(5, u32(1, 12), key)
    out += request(2, name(ge), key)
    for _ in chunks:
        out += request(5, u32(3, 1452), key)
    out += request(5, u32(3, 1452), key)
    out += request(3, u32(3), key) + request(6, name(ge), key) + request(6, name(an), key)
    return out


# ---- tresk3 ------------------------------------------------------------------

def frame(kind, body, key=None):
    if key is not None:
        body = rc4(key, body)
    return struct.pack(">HH", kind, len(body)) + body


def hello():
    return frame(7, u32(200963, 30104))


def get3(remote, mode, key=None):
    return frame(5, remote.ljust(256, b"\0") + u32(mode), key)


# ---- the seeds ---------------------------------------------------------------

def tresk_fetch():
    write("tresk_fetch", "complete_one_block", fetch_answers(QUEUES, 50820))
    write("tresk_fetch", "complete_two_blocks", fetch_answers(QUEUES, 40, chunk=16))
    write("tresk_fetch", "complete_empty_file", fetch_answers(b"", 50820))
    big = b"".join(b"q%04d=queue %d\n" % (i, i) for i in range(300))
    write("tresk_fetch", "complete_many_chunks", fetch_answers(big, 50820))
    write("tresk_fetch", "complete_number_suffix_1234567", fetch_answers(QUEUES, 50820, number=1234567))


def ptel_session():
    files = SEP + b"" + SEP + SERVED + QUEUES
    write("tbxsrv_ptel_session", "fetch_plain", b"\x1c" + fetch_requests(REMOTE) + files)
    write("tbxsrv_ptel_session", "fetch_enciphered",
          b"\x1d" + fetch_requests(REMOTE, DEFAULT_KEY) + files)
    # The second connection waits on a pipe the first one fills; a read
    # without time-out is held the same way.
    first = request(1, name(b"P")) + request(14) * 6 + request(2, name(b"P")) + request(4, u32(1, 5) + b"hello")
    second = (request(2, name(b"P")) + request(19, u32(1)) + request(12, u32(1, 100)) +
              request(20, u32(1)) + request(11, u32(1, 255)))
    write("tbxsrv_ptel_session", "held_wait_and_read", b"\x08" + first + SEP + second)
    registration = (request(2, name(b"TRESK3_TAMBRIX")) + request(11, u32(1, 255)) +
                    request(6, name(b"TRESK3_TAMBRIX")) + request(6, name(b"TRESK_TAMBRIX")))
    write("tbxsrv_ptel_session", "registration_info", b"\x3c" + registration)
    many = b"".join(request(1, name(b"pipe%d" % i)) for i in range(8))
    many += request(2, name(b"pipe0")) + request(4, u32(1, 4000) + b"x" * 4000)
    write("tbxsrv_ptel_session", "small_limits", b"\x1e" + many)
    odd = request(99) + request(3, u32(7)) + request(5, u32(1, 0)) + request(2, b"no terminator")
    write("tbxsrv_ptel_session", "malformed_requests", b"\x1c" + odd + u32(4, 0x7FFFFFFF))


def tresk_service():
    an, ge = b"TRESK_TAMBRIX_AN_1", b"TRESK_TAMBRIX_GE_1"
    files = SEP + SERVED + QUEUES
    whole = get_request(REMOTE, ge, an, 0, 0)
    write("tbxsrv_tresk_service", "one_block", b"\x00" + whole + files)
    blocks = b"".join(get_request(REMOTE, ge, an, 16, off) for off in range(0, len(QUEUES) + 16, 16))
    write("tbxsrv_tresk_service", "blocks_of_16", b"\x00" + blocks + files)
    refused = (get_request(b"%TBXDATA%/kivconfig/cache/tambrix/none.ini", ge, an, 0, 0) +
               get_request(REMOTE, b"TRESK_TAMBRIX_FW_1", an, 0, 0) +
               get_request(b"../etc/passwd", ge, an, 0, 0) +
               get_request(REMOTE, ge, b"TRESK_TAMBRIX", 0, 0) +
               get_request(REMOTE, ge, an, 0, 9999))
    write("tbxsrv_tresk_service", "refused_and_past_the_end", b"\x00" + refused + files)
    write("tbxsrv_tresk_service", "one_write", b"\x04" + blocks + files)
    big = SEP + SERVED + b"x" * 5000
    write("tbxsrv_tresk_service", "small_limits", b"\x01" + whole * 3 + get_request(REMOTE, an, an, 0, 0) + big)


def tresk3_session():
    files = SEP + SERVED + QUEUES
    write("tbxsrv_tresk3_session", "plain", b"\x38" + hello() + get3(REMOTE, 1) + files)
    write("tbxsrv_tresk3_session", "compressed_speed", b"\x38" + hello() + get3(REMOTE, 2) + files)
    write("tbxsrv_tresk3_session", "enciphered",
          b"\x39" + hello() + get3(REMOTE, 3, DEFAULT_KEY) + get3(REMOTE, 1, DEFAULT_KEY) + files)
    text = b"".join(b"q%04d=queue %d on floor %d\n" % (i, i, i % 7) for i in range(400))
    long_file = SEP + SERVED + text
    # Old server: 1024-byte blocks. A get while a transfer runs is refused;
    # the compressed stream of the same file comes again from the cache.
    write("tbxsrv_tresk3_session", "old_version_repeat",
          b"\x52" + hello() + get3(REMOTE, 3) + get3(REMOTE, 3) + get3(REMOTE, 1) + long_file)
    write("tbxsrv_tresk3_session", "abort_mid_transfer",
          b"\x4a" + hello() + get3(REMOTE, 1) + frame(2, u32(3015)) + get3(REMOTE, 2) + long_file)
    write("tbxsrv_tresk3_session", "refused_gets",
          b"\x38" + get3(b"%TBXDATA%/missing.ini", 1) + get3(REMOTE, 7) + get3(b"%NOPE%/x", 2) +
          frame(5, b"short") + frame(9, b"") + files)


def file_resolver():
    names = b"\n".join([
        REMOTE, b"%tbxdata%\\kivconfig\\cache\\tambrix\\queues.ini", b"%TBXTOOLS%/kivconfig/kivconfig.cfg",
        b"kivconfig/./cache//tambrix/queues.ini", b"kivconfig/cache/../cache/tambrix/queues.ini",
        b"/etc/passwd", b"c:queues.ini", b"%NOPE%/x", b"%TBXDATA%", b"out.ini", b"in.ini", b"%OWN%/a.ini",
        b"loop/a", b"dir"])
    tree = [b"f kivconfig/cache/tambrix/queues.ini\n" + QUEUES,
            b"f tools/kivconfig/kivconfig.cfg\n[systems]\n",
            b"l out.ini ../outside/secret.ini",
            b"l in.ini kivconfig/cache/tambrix/queues.ini",
            b"l loop/a a",
            b"d dir",
            b"f own/a.ini\nx=1\n"]
    write("tbxsrv_file_resolver", "names_and_links", names + SEP + b"OWN=own" + SEP + SEP.join(tree))


def pipe_store():
    def n(i):
        return bytes([i])  # one of the few pool names
    ops = (b"\x05\x20" +  # up to 6 pipes, 512 bytes each
           b"\x00" + n(0) + b"\x01" + b"\x00" + n(1) + b"\x02" +  # create p0 (owner 0), p1 (owner 1)
           b"\x02" + n(0) + b"\x05hello" + b"\x03" + n(0) + b"\x02" +  # write, take 2
           b"\x02" + n(0) + b"\x03abc" + b"\x03" + n(0) + b"\xff" +
           b"\x06" + n(0) + b"\x00" + b"\x06" + n(0) + b"\x00" + b"\x06" + n(1) + b"\x00" +  # descriptors
           b"\x08\x01" + b"\x07\x01" + b"\x08\x01" + b"\x07\x01" + b"\x08\x01" +
           b"\x01" + n(1) + b"\x08\x02" + b"\x07\x02" +  # delete p1: its descriptor goes
           b"\x05\x02" + b"\x04" + n(0) + b"\x12" + n(2) + b"\x00")  # owner 1 closes; server-owned p2
    write("tbxsrv_pipe_store", "operations", ops)
    write("tbxsrv_pipe_store", "long_names", b"\x02\x01" + b"\x00\x9f" + b"TRESK_TAMBRIX_AN_".ljust(31, b"0") + b"\x00" +
          b"\x00\xa0" + b"y" * 32 + b"\x00" + b"\x00\x80\x00")
    write("tbxsrv_pipe_store", "full_table", b"\x80\x01" + b"\x00" + n(0) + b"\x00" + b"\x06" + n(0) + b"\xff" +
          b"\x06" + n(0) + b"\xff" + b"\x06" + n(0) + b"\xff")


def requests():
    write("tbxsrv_requests", "name", name(b"TRESK_TAMBRIX"))
    write("tbxsrv_requests", "count", u32(3, 1452))
    write("tbxsrv_requests", "descriptor", u32(3))
    write("tbxsrv_requests", "write", u32(2, 5) + b"hello")
    write("tbxsrv_requests", "query", u32(43, 0) + b"\0")
    write("tbxsrv_requests", "get", get_request(REMOTE, b"TRESK_TAMBRIX_GE_1", b"TRESK_TAMBRIX_AN_1", 50820, 7))
    write("tbxsrv_requests", "get3", REMOTE.ljust(256, b"\0") + u32(2))


def ptel_cipher():
    key = bytes(range(16))
    write("ptel_cipher", "pipe_fetch", key + bytes([0x00 | 4 << 2 | 5 << 5]) + QUEUES)
    write("ptel_cipher", "pipe_fetch_small_blocks", key + bytes([0x00 | 1 << 2 | 1 << 5]) + QUEUES)
    write("ptel_cipher", "pipe_fetch_empty", DEFAULT_KEY + b"\x00")
    write("ptel_cipher", "tresk3_plain", key + b"\x01" + QUEUES * 40)
    write("ptel_cipher", "tresk3_compressed", key + bytes([0x01 | 1 << 3 | 2 << 5 | 4]) + QUEUES * 40)
    write("ptel_cipher", "tresk3_compressed_best", key + bytes([0x01 | 2 << 3 | 3 << 5]) + QUEUES * 10)
    write("ptel_cipher", "read_after_empty", key + b"\x02" + u32(0, 0) + u32(0, 0) + u32(5, 0) + b"abcde")
    write("ptel_cipher", "getinfo", key + bytes([0x02 | 1 << 2]) + u32(6, 0) + b":4712\0")
    write("ptel_cipher", "wait_aborted", key + bytes([0x02 | 2 << 2 | 0x20]) + u32(0, 0) + u32(0, 0))
    write("ptel_cipher", "wait_delayed_answer", key + bytes([0x02 | 2 << 2]) + u32(0, 0) + u32(5, 0) + u32(0, 0))


def settings():
    write("traffic_key", "valid", b"00112233445566778899aabbccddeeff")
    write("traffic_key", "upper_case", DEFAULT_KEY.hex().upper().encode())
    write("traffic_key", "empty", b"")
    write("traffic_key", "reference", b"%TBX_OSNAME%00112233445566778899")
    write("traffic_key", "not_hex", b"00112233445566778899aabbccddeefg")
    write("client_config", "node_and_port", b"127.0.0.1 4711\n" + SEP + answer(0))
    write("client_config", "host_name_enciphered", b"\t tambrix.example\r\n\n 4711 more words\n" + SEP + answer(1))
    write("client_config", "service_name", b"10.1.2.3 pTel" + SEP + answer(0))
    write("client_config", "one_word", b"localhost\n")
    write("client_config", "long_word", b"n" * 80 + b" 4711\n")


if __name__ == "__main__":
    tresk_fetch()
    ptel_session()
    tresk_service()
    tresk3_session()
    file_resolver()
    pipe_store()
    requests()
    ptel_cipher()
    settings()
