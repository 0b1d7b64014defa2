#!/usr/bin/python3
"""A stand-in SQL Server for the tests of the SQL layer.

It speaks enough of TDS 7.x (Microsoft's MS-TDS) for FreeTDS's ODBC driver:
pre-login (encryption not supported, so no TLS), login 7, SQL batches, RPC
requests, attention, and answers with COLMETADATA/ROW/DONE, RETURNSTATUS,
RETURNVALUE, INFO, ERROR, ENVCHANGE and LOGINACK tokens. Statements run on
SQLite after a light translation of the T-SQL shapes the SQL back end sends;
the lock and change-mark procedures keep their state in tables of the
"Vexal" catalogue, one SQLite database shared by every connection.

Only the standard library and sqlite3. Test infrastructure, not product.

Control statements (never logged, answered with an empty DONE), sent as a
batch on any connection:
  STANDIN FAIL <native> <text>   the next batch/RPC holding <text> fails with
                                 that native error number (once)
  STANDIN FAIL2 <n1> <n2> <text> the same with two errors in that order
  STANDIN DROP <text>            the next batch/RPC holding <text> closes the
                                 connection instead of answering (once)
  STANDIN DROPALL                closes every other connection now
  STANDIN SLOW <ms> <text>       batches/RPCs holding <text> answer after <ms>
  STANDIN LOCKTABLE <acid> <catalog> <table>   a table lock held by <acid>
  STANDIN RESET                  forget every rule above
Environment: LUMORA_SQLSTANDIN_LOG names a file that gets one JSON object per
line for every batch and RPC received (texts exactly as received).
"""

import argparse
import datetime
import json
import os
import re
import select
import socket
import sqlite3
import struct
import sys
import threading
import time
import unicodedata

TDS_SQLBATCH, TDS_RPC, TDS_REPLY, TDS_ATTN, TDS_LOGIN7, TDS_PRELOGIN = 1, 3, 4, 6, 16, 18
# Czech_CI_AS: LCID 0x405, ignore case/kana/width; varchar travels as cp1250.
COLLATION = bytes([0x05, 0x04, 0xD0, 0x00, 0x00])
SERVER_NAME = "STANDIN"

# Severity (class) of the errors the tests inject, by native number.
SEVERITY = {17: 16, 11: 16, 0: 16, 913: 16, 2627: 14, 2601: 14, 208: 16, 102: 15, 18456: 14}


class Fail(Exception):
    def __init__(self, number, text, severity=None):
        super().__init__(text)
        self.errors = [(number, text, severity if severity is not None else SEVERITY.get(number, 16))]


class Drop(Exception):
    pass


# ---- Typed values that carry their SQL Server type ---------------------------------------

class Bit(int):
    pass


class DateTime(datetime.datetime):
    pass


def parse_datetime(text):
    """Date texts as the back end writes them, read month-day-year as under
    'set dateformat mdy', or ISO as stored by the stand-in itself."""
    if isinstance(text, bytes):
        text = text.decode("utf-8", "replace")
    t = text.strip()
    m = re.match(r"^(\d{4})-(\d{1,2})-(\d{1,2})(?:[ T](\d{1,2}):(\d{1,2})(?::(\d{1,2})(?:\.(\d+))?)?)?$", t)
    if m:
        y, mo, d = int(m[1]), int(m[2]), int(m[3])
    else:
        m = re.match(r"^(\d{1,2})[-./](\d{1,2})[-./](\d{2,4})(?:\s+(\d{1,2}):(\d{1,2})(?::(\d{1,2})(?:\.(\d+))?)?)?$", t)
        if not m:
            return None
        mo, d, y = int(m[1]), int(m[2]), int(m[3])
    hh = int(m[4] or 0)
    mi = int(m[5] or 0)
    ss = int(m[6] or 0)
    ms = int((m[7] or "0")[:3].ljust(3, "0"))
    try:
        return DateTime(y, mo, d, hh, mi, ss, ms * 1000)
    except ValueError:
        return None


def conv_datetime(b):
    v = parse_datetime(b)
    return v if v is not None else b.decode("utf-8", "replace")


sqlite3.register_converter("datetime", conv_datetime)
sqlite3.register_converter("bit", lambda b: Bit(int(b)) if b.strip(b"-").isdigit() else b.decode())
for _t in ("varchar", "nvarchar", "char", "nchar", "text", "ntext"):
    sqlite3.register_converter(_t, lambda b: b.decode("utf-8", "replace"))
sqlite3.register_converter("real", lambda b: float(b))
sqlite3.register_converter("numeric", lambda b: float(b))


# ---- Wire helpers ------------------------------------------------------------------------

def ucs2(s):
    return s.encode("utf-16-le")


def b_varchar(s):
    return bytes([len(s)]) + ucs2(s)


def us_varchar(s):
    return struct.pack("<H", len(s)) + ucs2(s)


def done(token=0xFD, status=0, count=0, curcmd=0xC1):
    return struct.pack("<BHHQ", token, status, curcmd, count)


def message(token, number, text, severity, state=1, proc="", line=1):
    body = struct.pack("<iBB", number, state, severity) + us_varchar(text) + b_varchar(SERVER_NAME) + \
        b_varchar(proc) + struct.pack("<i", line)
    return bytes([token]) + struct.pack("<H", len(body)) + body


def envchange(kind, new, old=""):
    body = bytes([kind]) + b_varchar(new) + b_varchar(old)
    return b"\xE3" + struct.pack("<H", len(body)) + body


class Column:
    """Type of one result column, picked from the values SQLite returned."""

    def __init__(self, name, values):
        self.name = name
        kinds = {type(v) for v in values if v is not None}
        if kinds <= {Bit} and kinds:
            self.kind = "bit"
        elif kinds <= {DateTime} and kinds:
            self.kind = "datetime"
        elif kinds <= {int, Bit} and kinds:
            big = any(v is not None and not -2**31 <= v < 2**31 for v in values)
            self.kind = "bigint" if big else "int"
        elif kinds <= {int, float, Bit} and kinds:
            self.kind = "float"
        elif kinds <= {bytes} and kinds:
            self.kind = "binary"
        else:
            self.kind = "nvarchar"

    def type_info(self):
        if self.kind == "bit":
            return b"\x68\x01"
        if self.kind == "int":
            return b"\x26\x04"
        if self.kind == "bigint":
            return b"\x26\x08"
        if self.kind == "float":
            return b"\x6D\x08"
        if self.kind == "datetime":
            return b"\x6F\x08"
        if self.kind == "binary":
            return b"\xA5" + struct.pack("<H", 8000)
        return b"\xE7" + struct.pack("<H", 8000) + COLLATION

    def value(self, v):
        return encode_value(self.kind, v)


def encode_value(kind, v, maxlen=8000):
    if kind in ("bit", "int", "bigint", "tinyint", "smallint"):
        if v is None:
            return b"\x00"
        size = {"bit": 1, "int": 4, "bigint": 8, "tinyint": 1, "smallint": 2}[kind]
        return bytes([size]) + int(v).to_bytes(size, "little", signed=kind not in ("bit", "tinyint"))
    if kind == "float":
        return b"\x00" if v is None else b"\x08" + struct.pack("<d", float(v))
    if kind == "datetime":
        if v is None:
            return b"\x00"
        base = datetime.datetime(1900, 1, 1)
        days = (datetime.datetime(v.year, v.month, v.day) - base).days
        secs = v.hour * 3600 + v.minute * 60 + v.second
        ticks = secs * 300 + round(v.microsecond / 1000 * 0.3)
        return b"\x08" + struct.pack("<iI", days, ticks)
    if kind == "binary":
        return b"\xFF\xFF" if v is None else struct.pack("<H", len(v)) + bytes(v)
    if kind == "varchar":
        if v is None:
            return b"\xFF\xFF"
        data = str(v).encode("cp1250", "replace")[:maxlen]
        return struct.pack("<H", len(data)) + data
    # nvarchar
    if v is None:
        return b"\xFF\xFF"
    if isinstance(v, float) and v.is_integer():
        v = repr(v)
    data = ucs2(str(v))[: maxlen - (maxlen % 2)]
    return struct.pack("<H", len(data)) + data


def result_set(names, rows):
    cols = [Column(n, [r[i] for r in rows]) for i, n in enumerate(names)]
    out = bytearray(b"\x81" + struct.pack("<H", len(cols)))
    for c in cols:
        out += struct.pack("<IH", 0, 0x0009) + c.type_info() + b_varchar(c.name)
    for r in rows:
        out += b"\xD1"
        for c, v in zip(cols, r):
            out += c.value(v)
    return bytes(out)


# ---- Reading requests --------------------------------------------------------------------

class Reader:
    def __init__(self, data):
        self.d = data
        self.p = 0

    def take(self, n):
        if self.p + n > len(self.d):
            raise ValueError("request ends early")
        b = self.d[self.p:self.p + n]
        self.p += n
        return b

    def u8(self):
        return self.take(1)[0]

    def u16(self):
        return struct.unpack("<H", self.take(2))[0]

    def u32(self):
        return struct.unpack("<I", self.take(4))[0]

    def more(self):
        return self.p < len(self.d)


def skip_all_headers(r):
    total = struct.unpack("<I", r.d[r.p:r.p + 4])[0]
    if 4 <= total <= len(r.d) - r.p and total < 0x1000:
        r.p += total


def read_plp(r):
    total = struct.unpack("<Q", r.take(8))[0]
    if total == 0xFFFFFFFFFFFFFFFF:
        return None
    out = bytearray()
    while True:
        n = r.u32()
        if n == 0:
            return bytes(out)
        out += r.take(n)


def read_param(r):
    """One RPC parameter: name, status, (kind, size) and value."""
    name = r.take(r.u8() * 2).decode("utf-16-le")
    status = r.u8()
    t = r.u8()
    fixed = {0x30: ("tinyint", 1), 0x32: ("bit", 1), 0x34: ("smallint", 2), 0x38: ("int", 4),
             0x7F: ("bigint", 8), 0x3E: ("float", 8), 0x3B: ("real", 4)}
    if t in fixed:
        kind, size = fixed[t]
        raw = r.take(size)
        if kind == "float":
            return name, status, (kind, size), struct.unpack("<d", raw)[0]
        if kind == "real":
            return name, status, ("float", 8), struct.unpack("<f", raw)[0]
        return name, status, (kind, size), int.from_bytes(raw, "little", signed=kind != "tinyint")
    if t in (0x26, 0x68, 0x6D, 0x6F, 0x6E):
        size = r.u8()
        n = r.u8()
        raw = r.take(n)
        if t == 0x26:
            kind = {1: "tinyint", 2: "smallint", 4: "int", 8: "bigint"}[size]
            val = int.from_bytes(raw, "little", signed=size != 1) if n else None
            return name, status, (kind, size), val
        if t == 0x68:
            return name, status, ("bit", 1), (raw[0] if n else None)
        if t == 0x6D:
            val = (struct.unpack("<d", raw)[0] if n == 8 else struct.unpack("<f", raw)[0]) if n else None
            return name, status, ("float", 8), val
        if t == 0x6F:
            if not n:
                return name, status, ("datetime", 8), None
            if n == 8:
                days, ticks = struct.unpack("<iI", raw)
                v = datetime.datetime(1900, 1, 1) + datetime.timedelta(days=days, milliseconds=ticks * 10 / 3)
            else:
                days, mins = struct.unpack("<HH", raw)
                v = datetime.datetime(1900, 1, 1) + datetime.timedelta(days=days, minutes=mins)
            return name, status, ("datetime", 8), DateTime(v.year, v.month, v.day, v.hour, v.minute, v.second)
        # money
        val = None
        if n == 8:
            hi, lo = struct.unpack("<iI", raw)
            val = ((hi << 32) | lo) / 10000.0
        elif n == 4:
            val = struct.unpack("<i", raw)[0] / 10000.0
        return name, status, ("float", 8), val
    if t in (0x6A, 0x6C):
        r.u8()
        r.u8()
        scale = r.u8()
        n = r.u8()
        if not n:
            return name, status, ("float", 8), None
        raw = r.take(n)
        mag = int.from_bytes(raw[1:], "little")
        val = mag / (10 ** scale) * (1 if raw[0] else -1)
        return name, status, ("float", 8), val
    if t in (0xE7, 0xA7, 0xA5, 0xAD, 0xEF, 0xAF):
        maxlen = r.u16()
        if t in (0xE7, 0xA7, 0xEF, 0xAF):
            r.take(5)
        if maxlen == 0xFFFF:
            raw = read_plp(r)
        else:
            n = r.u16()
            raw = None if n == 0xFFFF else r.take(n)
        if t in (0xE7, 0xEF):
            return name, status, ("nvarchar", maxlen), (None if raw is None else raw.decode("utf-16-le"))
        if t in (0xA7, 0xAF):
            return name, status, ("varchar", maxlen), (None if raw is None else raw.decode("cp1250"))
        return name, status, ("binary", maxlen), raw
    if t in (0x63, 0x23, 0x22):  # ntext, text, image
        r.u32()
        if t != 0x22:
            r.take(5)
        size = r.u32()  # a parameter's text value has no text pointer: length and bytes
        raw = None if size == 0xFFFFFFFF else r.take(size)
        if t == 0x63:
            return name, status, ("nvarchar", 8000), None if raw is None else raw.decode("utf-16-le")
        if t == 0x23:
            return name, status, ("varchar", 8000), None if raw is None else raw.decode("cp1250")
        return name, status, ("binary", 8000), raw
    raise Fail(8016, "Stand-in: parameter type 0x%02X is not supported" % t)


# ---- Czech_CI_AS ---------------------------------------------------------------------------

# How SQL Server's Czech_CI_AS orders and compares text: case does not count,
# accents do (a letter with an accent follows the plain one, as a secondary
# difference), "ch" is a letter of its own between "h" and "i", and "č", "ř",
# "š", "ž" are letters of their own after "c", "r", "s", "z". Trailing spaces
# do not count. Simpler than Windows' tables: characters outside the Latin
# letters, digits and ASCII punctuation weigh by their code point.
_CZ_LETTERS = ["a", "b", "c", "\u010d", "d", "e", "f", "g", "h", "ch", "i", "j", "k", "l", "m", "n", "o", "p",
               "q", "r", "\u0159", "s", "\u0161", "t", "u", "v", "w", "x", "y", "z", "\u017e"]
_CZ_WEIGHT = {l: 1000 + i for i, l in enumerate(_CZ_LETTERS)}


def czech_key(text):
    s = (text or "").rstrip(" ").lower()
    primary, secondary = [], []
    i = 0
    while i < len(s):
        if s[i] == "c" and i + 1 < len(s) and s[i + 1] == "h":
            primary.append(_CZ_WEIGHT["ch"])
            secondary.append(0)
            i += 2
            continue
        c = s[i]
        i += 1
        if c in _CZ_WEIGHT:
            primary.append(_CZ_WEIGHT[c])
            secondary.append(0)
            continue
        parts = unicodedata.normalize("NFD", c)
        base, marks = parts[0], parts[1:]
        if base in _CZ_WEIGHT:
            primary.append(_CZ_WEIGHT[base])
            secondary.append(sum(ord(m) for m in marks))
        elif c.isdigit():
            primary.append(500 + ord(c))
            secondary.append(0)
        else:
            primary.append(ord(c) if ord(c) < 128 else 10000 + ord(c))
            secondary.append(0)
    return (primary, secondary)


def czech_collate(a, b):
    ka, kb = czech_key(a), czech_key(b)
    return (ka > kb) - (ka < kb)


def with_collation(create_sql):
    """Text columns of a table the client creates get the server's collation."""
    return re.sub(r"(?i)\b(n?varchar\s*\(\s*\d+\s*\)|n?text)(?=\s+not\s+null|\s*,|\s*\)|\s+null)",
                  r"\1 COLLATE CZECH_CI_AS", create_sql)


# ---- The shared database -----------------------------------------------------------------

class Database:
    def __init__(self, path):
        self.lock = threading.RLock()
        self.db = sqlite3.connect(path, check_same_thread=False, detect_types=sqlite3.PARSE_DECLTYPES,
                                  isolation_level=None)
        self.db.create_collation("CZECH_CI_AS", czech_collate)
        self.catalogues = set()
        self.attach("Vexal")
        self.attach("Vexal_Root")
        self.db.executescript("""
            create table if not exists [Vexal].[bfLogins] (acid integer primary key, username varchar(128));
            create table if not exists [Vexal].[bfLocks] (catalog varchar(256), tab varchar(256),
                row integer, acid integer, type varchar(1));
            create table if not exists [Vexal].[bfMarks] (catalog varchar(256), tab varchar(256),
                counter integer, acid integer, time varchar(32));
            create table if not exists [Vexal].[bfSeen] (acid integer, catalog varchar(256), tab varchar(256),
                counter integer);
        """)
        self.mark_counter = 0

    def attach(self, name):
        if name.lower() in {c.lower() for c in self.catalogues} or name.lower() in ("main", "temp"):
            return
        name = name.replace("]", "")
        self.db.execute("attach database ':memory:' as [%s]" % name)
        self.catalogues.add(name)
        # The metadata tables every catalogue of the accounting system holds.
        self.db.executescript("""
            create table [%s].[RDB$FIELDS] (RDB$FIELD_NAME varchar(255), RDB$FIELD_TYPE varchar(1),
                RDB$FIELD_LEN int, RDB$FIELD_POSITION int, RDB$TABLE_NAME varchar(255));
            create table [%s].[RDB$INDICES] (RDB$INDEX_NAME varchar(255), RDB$ITEMS varchar(255),
                RDB$DUPLICATE bit, RDB$INDEX_LEN int, RDB$INDEX_POSITION int, RDB$TABLE_NAME varchar(255));
        """.replace("varchar(255)", "varchar(255) COLLATE CZECH_CI_AS") % (name, name))


# ---- T-SQL to SQLite ---------------------------------------------------------------------

IDENT = r"(?:\[[^\]]*\]|[A-Za-z_#@$][\w$#@]*)"


def drop_unicode_prefixes(sql):
    """N'...' becomes '...': only an N that opens a literal, never one inside
    a literal ('N' stays a one-letter text)."""
    out, i, quoted = [], 0, False
    while i < len(sql):
        c = sql[i]
        if quoted:
            if c == "'" and sql[i + 1:i + 2] == "'":
                out.append("''")
                i += 2
                continue
            quoted = c != "'"
        elif c == "'":
            quoted = True
        elif c in "Nn" and sql[i + 1:i + 2] == "'" and (i == 0 or not (sql[i - 1].isalnum() or sql[i - 1] in "_]")):
            i += 1
            continue
        out.append(c)
        i += 1
    return "".join(out)


def unbracket(s):
    s = s.strip()
    return s[1:-1] if s.startswith("[") and s.endswith("]") else s


def split_statements(text):
    """Splits a batch at the T-SQL keywords that start a new statement outside
    quotes and brackets (a batch may hold several statements without ';')."""
    starts = ("select", "insert", "update", "delete", "create", "drop", "alter", "set", "if",
              "begin", "commit", "rollback", "exec", "execute", "declare")
    out, cur, i, depth = [], [], 0, 0
    n = len(text)
    word_start = True
    while i < n:
        c = text[i]
        if c == "'":
            j = i + 1
            while j < n:
                if text[j] == "'" and j + 1 < n and text[j + 1] == "'":
                    j += 2
                    continue
                if text[j] == "'":
                    break
                j += 1
            cur.append(text[i:j + 1])
            i = j + 1
            word_start = False
            continue
        if c == "[":
            j = text.find("]", i)
            j = n - 1 if j < 0 else j
            cur.append(text[i:j + 1])
            i = j + 1
            word_start = False
            continue
        if c == "(":
            depth += 1
        elif c == ")":
            depth -= 1
        if c == ";" and depth == 0:
            out.append("".join(cur))
            cur = []
            i += 1
            word_start = True
            continue
        if word_start and depth == 0 and (c.isalpha()):
            m = re.match(r"\w+", text[i:])
            w = m.group(0).lower()
            if w in starts and "".join(cur).strip() and not prev_binds(cur, w):
                out.append("".join(cur))
                cur = []
            cur.append(m.group(0))
            i += len(m.group(0))
            word_start = False
            continue
        word_start = not (c.isalnum() or c in "_@#$.")
        cur.append(c)
        i += 1
    if "".join(cur).strip():
        out.append("".join(cur))
    return [s.strip() for s in out if s.strip()]


def prev_binds(cur, word):
    """Keywords that continue the statement before them rather than starting one."""
    prev = "".join(cur).rstrip().lower()
    if word == "select" and (prev.endswith("insert into") or re.search(r"\)\s*$", prev) and "insert" in prev
                             and "values" not in prev or prev.endswith("(") or prev.endswith("union")
                             or prev.endswith("union all") or prev.endswith("exists")):
        return True
    if word == "set" and re.search(r"(^|\s)update\s+\S+$", prev):
        return True
    if word == "select" and re.search(r"\b(if\s+@@rowcount\s*=\s*\d+|else)$", prev):
        return True
    if word == "commit" and re.search(r"@@rowcount\s*=\s*\d+$", prev):
        return True
    if word == "rollback" and prev.endswith("else"):
        return True
    if word == "delete" and re.search(r"\bon$", prev):
        return True
    if word in ("drop", "alter") and re.search(r"\balter\s+table\s+(\[[^\]]*\]|[\w.]+)(\s*\.\s*\.?\s*(\[[^\]]*\]|\w+))*$", prev):
        return True
    return False


class Session:
    def __init__(self, server, sock, spid):
        self.server = server
        self.db = server.db
        self.sock = sock
        self.spid = spid
        self.language = "us_english"
        self.dateformat = "mdy"
        self.datefirst = 7
        self.fmtonly = False
        self.rowcount = 0
        self.identity = None
        self.in_tran = False
        self.packet_size = 4096
        self.closed = False

    # -- statements --
    def qualify(self, sql):
        """[K]..[T] and [K].dbo.[T] become SQLite's [K].[T]; unknown
        catalogues are attached on first use."""
        def repl(m):
            cat = unbracket(m.group(1))
            self.db.attach(cat)
            return "[%s].%s" % (cat, m.group(2))
        sql = re.sub(r"(%s)\s*\.\s*(?:dbo)?\s*\.\s*(%s)" % (IDENT, IDENT), repl, sql)
        return sql

    def translate(self, sql):
        s = sql.strip()
        s = drop_unicode_prefixes(s)
        s = iso_dates(s)
        # TOP n -> LIMIT n at the end
        m = re.match(r"(?is)^select\s+top\s+(\d+)\s+(.*)$", s)
        if m:
            s = "select " + m.group(2) + " LIMIT " + m.group(1)
        s = self.qualify(s)
        s = re.sub(r"(?i)@@identity", str(self.identity) if self.identity is not None else "NULL", s)
        s = re.sub(r"(?i)\bisnull\s*\(", "ifnull(", s)
        s = re.sub(r"(?i)\bgetdate\s*\(\s*\)", "datetime('now','localtime')", s)
        s = re.sub(r"(?i)\blen\s*\(", "length(", s)
        return s

    def run(self, stmt, out):
        """Runs one statement; appends its tokens to out."""
        low = stmt.lower().strip()
        if not low:
            return
        m = re.match(r"(?is)^set\s+(\w+)\s+(.*)$", stmt)
        if m and m.group(1).lower() != "transaction":
            opt, val = m.group(1).lower(), m.group(2).strip()
            if opt == "language":
                lang = val.strip("'\"[] ")
                old = self.language
                self.language = lang
                out += envchange(2, lang, old)
                out += message(0xAB, 5703, "Changed language setting to %s." % lang, 0)
            elif opt == "dateformat":
                self.dateformat = val.lower()
            elif opt == "datefirst":
                self.datefirst = int(val)
            elif opt == "fmtonly":
                self.fmtonly = val.lower().startswith("on")
            out += done(0xFD, 0x01, 0, 0xC1)
            return
        if re.match(r"(?i)^set\s+transaction\s+isolation\s+level\s+\w+", low):
            out += done(0xFD, 0x01, 0, 0xC1)
            return
        if re.match(r"(?i)^begin\s+tran(saction)?$", low):
            self.db.db.execute("begin")
            self.in_tran = True
            out += done(0xFD, 0x01, 0, 0xD4)
            return
        m = re.match(r"(?is)^if\s+@@rowcount\s*=\s*(\d+)\s+(.*?)\s+else\s+(.*)$", stmt)
        if m:
            branch = m.group(2) if self.rowcount == int(m.group(1)) else m.group(3)
            self.run(branch, out)
            return
        if re.match(r"(?i)^commit(\s+tran(saction)?)?$", low):
            if self.in_tran:
                self.db.db.execute("commit")
            self.in_tran = False
            out += done(0xFD, 0x01, 0, 0xD5)
            return
        if re.match(r"(?i)^rollback(\s+tran(saction)?)?$", low):
            if self.in_tran:
                self.db.db.execute("rollback")
            self.in_tran = False
            out += done(0xFD, 0x01, 0, 0xD6)
            return
        m = re.match(r"(?is)^exec(?:ute)?\s+(?:@\w+\s*=\s*)?(%s(?:\s*\.\s*(?:%s)?)*)\s*(.*)$" % (IDENT, IDENT), stmt)
        if m:
            args = parse_exec_args(m.group(2))
            self.call(m.group(1), args, out, rpc=False)
            return
        m = re.match(r"(?is)^select\s+object_id\s*\(\s*N?'(.*)'\s*\)\s*$", stmt)
        if m:
            out += result_set([""], [(self.object_id(m.group(1).replace("''", "'")),)])
            out += done(0xFD, 0x11, 1, 0xC1)
            return
        m = re.match(r"(?is)^select\s+ident_current\s*\(\s*N?'(.*)'\s*\)\s*$", stmt)
        if m:
            out += result_set([""], [(self.ident_current(m.group(1).replace("''", "'")),)])
            out += done(0xFD, 0x11, 1, 0xC1)
            return
        m = re.match(r"(?is)^create\s+(unique\s+)?index\s+(%s)\s+on\s+(%s)\s*\.\s*(?:dbo)?\s*\.\s*(%s)\s*(\(.*\))\s*$"
                     % (IDENT, IDENT, IDENT), stmt)
        if m:
            cat = unbracket(m.group(3))
            self.db.attach(cat)
            sql = "create %sindex [%s].[%s] on [%s] %s" % (m.group(1) or "", cat, unbracket(m.group(2)),
                                                         unbracket(m.group(4)), m.group(5))
            self.execute_sqlite(sql, out)
            return
        m = re.match(r"(?is)^drop\s+index\s+(%s)\s*\.\s*(?:dbo)?\s*\.\s*(%s)\s*\.\s*(%s)\s*$" % (IDENT, IDENT, IDENT),
                     stmt)
        if m:
            self.execute_sqlite("drop index [%s].[%s]" % (unbracket(m.group(1)), unbracket(m.group(3))), out)
            return
        m = re.match(r"(?is)^create\s+table\s+(.*)$", stmt)
        if m:
            sql = re.sub(r"(?is)\bINT\s+IDENTITY\s*\(\s*1\s*,\s*1\s*\)\s+NOT\s+NULL\s+CONSTRAINT\s+%s\s+"
                         r"PRIMARY\s+KEY\s+CLUSTERED" % IDENT, "INTEGER PRIMARY KEY AUTOINCREMENT", stmt)
            self.execute_sqlite(with_collation(self.translate(sql)), out)
            return
        m = re.match(r"(?is)^alter\s+table\s+(%s\s*\.\s*(?:dbo)?\s*\.\s*%s)\s+add\s+(.*)$" % (IDENT, IDENT), stmt)
        if m:
            self.execute_sqlite(with_collation(self.translate("alter table %s add column %s" % (m.group(1), m.group(2)))), out)
            return
        m = re.match(r"(?is)^alter\s+table\s+(%s)\s*\.\s*(?:dbo)?\s*\.\s*(%s)\s+alter\s+column\s+(%s)\s+(.*)$"
                     % (IDENT, IDENT, IDENT), stmt)
        if m:
            self.alter_column(unbracket(m.group(1)), unbracket(m.group(2)), unbracket(m.group(3)), m.group(4), out)
            return
        # sysobjects of a catalogue: the tables SQLite knows there
        stmt2 = re.sub(r"(?i)(%s)\s*\.\s*(?:dbo)?\s*\.\s*\[?sysobjects\]?" % IDENT,
                       lambda mm: "(select name, 'U' as type, 0 as id from [%s].sqlite_master where type='table')"
                       % self.attach_and_name(mm.group(1)), stmt)
        self.execute_sqlite(self.translate(stmt2), out)

    def alter_column(self, cat, table, column, definition, out):
        """ALTER COLUMN as SQL Server takes it (no DEFAULT clause there), done
        on SQLite by rebuilding the table with its indexes."""
        if re.search(r"(?i)\bdefault\b", definition):
            raise Fail(156, "Incorrect syntax near the keyword 'default'.")
        self.db.attach(cat)
        db = self.db.db
        row = db.execute("select name, sql from [%s].sqlite_master where type='table' and lower(name)=lower(?)"
                         % cat, (table,)).fetchone()
        if row is None:
            raise Fail(4902, "Cannot find the object \"%s\" because it does not exist or you do not have "
                             "permissions." % table)
        name, create = row
        body = create[create.index("(") + 1:create.rindex(")")]
        parts, depth, cur = [], 0, ""
        for ch in body:
            depth += ch == "("
            depth -= ch == ")"
            if ch == "," and depth == 0:
                parts.append(cur)
                cur = ""
            else:
                cur += ch
        parts.append(cur)
        found = False
        for i, d in enumerate(parts):
            first = d.strip().split(None, 1)[0] if d.strip() else ""
            if unbracket(first).lower() == column.lower():
                # The column's default is a constraint of its own on SQL
                # Server and outlives the change.
                kept = re.search(r"(?i)\bdefault\s+('(?:[^']|'')*'|[^\s,]+)", d)
                parts[i] = " [%s] %s%s" % (column, definition.strip(), " default " + kept.group(1) if kept else "")
                found = True
        if not found:
            raise Fail(4924, "ALTER TABLE ALTER COLUMN failed because column '%s' does not exist in table '%s'."
                       % (column, table))
        indexes = [r[0] for r in db.execute("select sql from [%s].sqlite_master where type='index' and "
                                            "lower(tbl_name)=lower(?) and sql is not null" % cat, (table,))]
        tmp = name + "__standin_rebuild"
        db.execute("create table [%s].[%s] (%s)" % (cat, tmp, ",".join(parts)))
        db.execute("insert into [%s].[%s] select * from [%s].[%s]" % (cat, tmp, cat, name))
        db.execute("drop table [%s].[%s]" % (cat, name))
        db.execute("alter table [%s].[%s] rename to [%s]" % (cat, tmp, name))
        for sql in indexes:
            db.execute(re.sub(r"(?is)^(create\s+(?:unique\s+)?index\s+)", r"\1[%s]." % cat, sql, count=1))
        out += done(0xFD, 0x01, 0, 0xC1)

    def attach_and_name(self, ident):
        name = unbracket(ident)
        self.db.attach(name)
        return name

    def object_id(self, name):
        parts = [unbracket(p) for p in re.split(r"\s*\.\s*", name) if p.strip()]
        if not parts:
            return None
        cat = parts[0] if len(parts) > 1 else "Vexal"
        table = parts[-1]
        if cat.lower() not in {c.lower() for c in self.db.catalogues}:
            return None
        row = self.db.db.execute("select rowid from [%s].sqlite_master where type='table' and lower(name)=lower(?)"
                                 % cat, (table,)).fetchone()
        return None if row is None else 1000 + row[0]

    def ident_current(self, name):
        """The last identity value issued for the table (deleted rows
        included), the seed 1 when none was issued yet, NULL for no table."""
        if self.object_id(name) is None:
            return None
        parts = [unbracket(p) for p in re.split(r"\s*\.\s*", name) if p.strip()]
        cat = parts[0] if len(parts) > 1 else "Vexal"
        try:
            row = self.db.db.execute("select seq from [%s].sqlite_sequence where lower(name)=lower(?)" % cat,
                                     (parts[-1],)).fetchone()
        except sqlite3.OperationalError:
            row = None
        return 1 if row is None else row[0]

    def execute_sqlite(self, sql, out):
        try:
            cur = self.db.db.execute(sql)
        except sqlite3.IntegrityError as e:
            text = str(e)
            if "UNIQUE" in text:
                raise Fail(2601, "Cannot insert duplicate key row in object. (%s)" % text)
            raise Fail(515, text)
        except sqlite3.OperationalError as e:
            text = str(e)
            if "no such table" in text:
                raise Fail(208, "Invalid object name '%s'." % text.split(":")[-1].strip())
            if "no such column" in text:
                raise Fail(207, "Invalid column name '%s'." % text.split(":")[-1].strip())
            raise Fail(102, "Incorrect syntax (%s) in: %s" % (text, sql))
        if cur.description is not None:
            names = [d[0] for d in cur.description]
            rows = [] if self.fmtonly else cur.fetchall()
            out += result_set(names, rows)
            out += done(0xFD, 0x11, len(rows), 0xC1)
            self.rowcount = len(rows)
        else:
            n = cur.rowcount if cur.rowcount >= 0 else 0
            self.rowcount = n
            verb = sql.lstrip().split(None, 1)[0].lower()
            if verb == "insert":
                self.identity = cur.lastrowid
            out += done(0xFD, 0x11 if verb in ("insert", "update", "delete") else 0x01, n,
                        {"insert": 0xC3, "update": 0xC5, "delete": 0xC4}.get(verb, 0xC1))

    # -- procedures --
    def call(self, name, params, out, rpc):
        proc = unbracket(re.split(r"\s*\.\s*", name.strip())[-1]).lower()
        fn = PROCEDURES.get(proc)
        if fn is None:
            raise Fail(2812, "Could not find stored procedure '%s'." % name)
        pos = [p for p in params]
        result = fn(self, pos, out)
        ret, outputs = result if isinstance(result, tuple) else (result, {})
        out += b"\x79" + struct.pack("<i", ret)
        for i, p in enumerate(params):
            if p["status"] & 1:
                val = outputs.get(i, p["value"])
                kind, size = p["type"]
                body = struct.pack("<H", i) + b_varchar(p["name"]) + b"\x01" + struct.pack("<IH", 0, 0x0009)
                if kind in ("nvarchar",):
                    body += b"\xE7" + struct.pack("<H", size if size != 0xFFFF else 8000) + COLLATION
                    body += encode_value("nvarchar", val, size)
                elif kind == "varchar":
                    body += b"\xA7" + struct.pack("<H", size if size != 0xFFFF else 8000) + COLLATION
                    body += encode_value("varchar", val, size)
                elif kind in ("int", "smallint", "tinyint", "bigint"):
                    body += b"\x26" + bytes([size]) + encode_value(kind, val)
                elif kind == "bit":
                    body += b"\x68\x01" + encode_value("bit", val)
                elif kind == "float":
                    body += b"\x6D\x08" + encode_value("float", val)
                elif kind == "datetime":
                    body += b"\x6F\x08" + encode_value("datetime", val)
                else:
                    body += b"\xA5" + struct.pack("<H", 8000) + encode_value("binary", val)
                out += b"\xAC" + body
        out += done(0xFE if rpc else 0xFD, 0x01, 0, 0xE0)


DATE_TEXT = re.compile(r"^\d{1,2}[-./]\d{1,2}[-./]\d{4}(\s+\d{1,2}:\d{1,2}(:\d{1,2}(\.\d+)?)?)?$")


def iso_dates(sql):
    """Date literals as the back end writes them ('3-15-2024', '01.01.1900
    10:5:0', read month-day-year) become ISO texts, so that SQLite stores
    and compares dates in their order."""
    def repl(m):
        text = m.group(1)
        if DATE_TEXT.match(text.strip()):
            v = parse_datetime(text)
            if v is not None:
                return "'%04d-%02d-%02d %02d:%02d:%02d.%03d'" % (v.year, v.month, v.day, v.hour, v.minute, v.second,
                                                                v.microsecond // 1000)
        return m.group(0)
    return re.sub(r"'((?:[^']|'')*)'", repl, sql)


def parse_exec_args(text):
    """exec arguments: [@name =] literal [output], ..."""
    args = []
    for piece in split_args(text):
        piece = piece.strip()
        if not piece:
            continue
        m = re.match(r"(?is)^(@\w+)\s*=\s*(.*)$", piece)
        name, lit = (m.group(1), m.group(2)) if m else ("", piece)
        status = 0
        if re.search(r"(?i)\s+out(put)?$", lit):
            status = 1
            lit = re.sub(r"(?i)\s+out(put)?$", "", lit)
        lit = lit.strip()
        if lit.upper() == "NULL":
            val, typ = None, ("nvarchar", 8000)
        elif re.match(r"^N?'", lit):
            val, typ = lit[lit.index("'") + 1:-1].replace("''", "'"), ("nvarchar", 8000)
        elif re.match(r"^-?\d+$", lit):
            val, typ = int(lit), ("int", 4)
        else:
            try:
                val, typ = float(lit), ("float", 8)
            except ValueError:
                val, typ = lit, ("nvarchar", 8000)
        args.append({"name": name, "status": status, "type": typ, "value": val})
    return args


def split_args(text):
    out, cur, q = [], "", False
    for c in text:
        if c == "'":
            q = not q
        if c == "," and not q:
            out.append(cur)
            cur = ""
        else:
            cur += c
    out.append(cur)
    return out


# ---- The accounting database's procedures ------------------------------------------------

def arg(params, i, name):
    """A parameter by its name when the client sent names, else by position."""
    for p in params:
        if p["name"] and p["name"].lstrip("@").lower() == name.lstrip("@").lower():
            return p["value"]
    if i < len(params):
        return params[i]["value"]
    return None


def index_of(params, i, name):
    for k, p in enumerate(params):
        if p["name"] and p["name"].lstrip("@").lower() == name.lstrip("@").lower():
            return k
    return i


def sp_bflogin(s, p, out):
    db = s.db.db
    taken = {r[0] for r in db.execute("select acid from [Vexal].[bfLogins]")}
    for acid in range(1, 51):
        if acid not in taken:
            db.execute("insert into [Vexal].[bfLogins] values (?, ?)", (acid, arg(p, 1, "UserName")))
            return acid
    return -1


def sp_bflogout(s, p, out):
    s.db.db.execute("delete from [Vexal].[bfLogins] where acid=?", (arg(p, 0, "CurrACID"),))
    return 0


def sp_bfreleaselocks(s, p, out):
    s.db.db.execute("delete from [Vexal].[bfLocks] where acid=?", (arg(p, 0, "CurrACID"),))
    return 0


def lock_of(s, cat, tab, row):
    return s.db.db.execute("select acid, type from [Vexal].[bfLocks] where lower(catalog)=lower(?) and "
                           "lower(tab)=lower(?) and row=?", (cat, tab, row)).fetchone()


def row_exists(s, cat, tab, row):
    try:
        s.db.attach(cat)
        return s.db.db.execute("select 1 from [%s].[%s] where RowID=?" % (cat.replace("]", ""), tab.replace("]", "")),
                               (row,)).fetchone() is not None
    except sqlite3.Error:
        return False


def sp_bflockrow(s, p, out):
    acid, cat, tab, row = arg(p, 0, "ACID"), arg(p, 1, "Catalog"), arg(p, 2, "Table"), arg(p, 3, "Row")
    t = lock_of(s, cat, tab, 0)
    if t is not None:
        return -1
    if not row_exists(s, cat, tab, row):
        return -3
    r = lock_of(s, cat, tab, row)
    if r is not None:
        return -2
    s.db.db.execute("insert into [Vexal].[bfLocks] values (?,?,?,?,?)", (cat, tab, row, acid, arg(p, 4, "Type") or "R"))
    return 1


def sp_bfreadtablelock(s, p, out):
    cat, tab = arg(p, 0, "Catalog"), arg(p, 1, "Table")
    t = lock_of(s, cat, tab, 0)
    if t is None:
        return 0, {index_of(p, 2, "ACID"): 0, index_of(p, 3, "Type"): ""}
    return 1, {index_of(p, 2, "ACID"): t[0], index_of(p, 3, "Type"): t[1]}


def sp_bfreadrowlock(s, p, out):
    cat, tab, row = arg(p, 0, "Catalog"), arg(p, 1, "Table"), arg(p, 2, "Row")
    r = lock_of(s, cat, tab, row)
    if r is None:
        return 0, {index_of(p, 3, "ACID"): 0, index_of(p, 4, "Type"): ""}
    return 1, {index_of(p, 3, "ACID"): r[0], index_of(p, 4, "Type"): r[1]}


def sp_bfunlockrow(s, p, out):
    acid, cat, tab, row = arg(p, 0, "ACID"), arg(p, 1, "Catalog"), arg(p, 2, "Table"), arg(p, 3, "Row")
    r = lock_of(s, cat, tab, row)
    if r is not None and r[0] != acid:
        return -1
    s.db.db.execute("delete from [Vexal].[bfLocks] where lower(catalog)=lower(?) and lower(tab)=lower(?) and row=?"
                    " and acid=?", (cat, tab, row, acid))
    return 0


def sp_bfunlockallrows(s, p, out):
    acid, cat, tab = arg(p, 0, "ACID"), arg(p, 1, "Catalog"), arg(p, 2, "Table")
    s.db.db.execute("delete from [Vexal].[bfLocks] where lower(catalog)=lower(?) and lower(tab)=lower(?) and row<>0"
                    " and acid=?", (cat, tab, acid))
    return 0


def sp_bfunlocktable(s, p, out):
    acid, cat, tab = arg(p, 0, "ACID"), arg(p, 1, "Catalog"), arg(p, 2, "Table")
    t = lock_of(s, cat, tab, 0)
    if t is not None and t[0] != acid:
        return -1
    s.db.db.execute("delete from [Vexal].[bfLocks] where lower(catalog)=lower(?) and lower(tab)=lower(?) and row=0"
                    " and acid=?", (cat, tab, acid))
    return 0


def sp_bfwritetabchangemark(s, p, out):
    acid, cat, tab = arg(p, 0, "ACID"), arg(p, 1, "Catalog"), arg(p, 2, "Table")
    s.db.mark_counter += 1
    db = s.db.db
    db.execute("delete from [Vexal].[bfMarks] where lower(catalog)=lower(?) and lower(tab)=lower(?)", (cat, tab))
    db.execute("insert into [Vexal].[bfMarks] values (?,?,?,?,?)",
               (cat, tab, s.db.mark_counter, acid, time.strftime("%Y-%m-%d %H:%M:%S")))
    return 0


def sp_bfreadtablechanged(s, p, out):
    """0 (changed) when another station wrote a change mark on the table since
    this station last asked; 1 otherwise. @ACIDout and Time describe the last
    mark (-1 and empty when there is none)."""
    acid, cat, tab = arg(p, 0, "ACID"), arg(p, 1, "Catalog"), arg(p, 2, "Table")
    db = s.db.db
    mark = db.execute("select counter, acid, time from [Vexal].[bfMarks] where lower(catalog)=lower(?) and "
                      "lower(tab)=lower(?)", (cat, tab)).fetchone()
    seen = db.execute("select counter from [Vexal].[bfSeen] where acid=? and lower(catalog)=lower(?) and "
                      "lower(tab)=lower(?)", (acid, cat, tab)).fetchone()
    outs = {index_of(p, 3, "ACIDout"): -1, index_of(p, 4, "Time"): ""}
    if mark is None:
        return 1, outs
    outs = {index_of(p, 3, "ACIDout"): mark[1], index_of(p, 4, "Time"): mark[2]}
    changed = (seen is None or seen[0] < mark[0]) and mark[1] != acid
    db.execute("delete from [Vexal].[bfSeen] where acid=? and lower(catalog)=lower(?) and lower(tab)=lower(?)",
               (acid, cat, tab))
    db.execute("insert into [Vexal].[bfSeen] values (?,?,?,?)", (acid, cat, tab, mark[0]))
    return (0 if changed else 1), outs


def sp_statistics(s, p, out):
    """ODBC's SQLStatistics: the indexes of one table, in the column layout of
    the catalogue procedure."""
    table = arg(p, 0, "table_name")
    owner = arg(p, 1, "table_owner")
    qual = arg(p, 2, "table_qualifier") or "Vexal"
    unique_only = str(arg(p, 4, "is_unique") or "N").upper() == "Y"
    s.db.attach(qual)
    db = s.db.db
    names = ["TABLE_QUALIFIER", "TABLE_OWNER", "TABLE_NAME", "NON_UNIQUE", "INDEX_QUALIFIER", "INDEX_NAME", "TYPE",
             "SEQ_IN_INDEX", "COLUMN_NAME", "COLLATION", "CARDINALITY", "PAGES", "FILTER_CONDITION"]
    rows = []
    real = db.execute("select name from [%s].sqlite_master where type='table' and lower(name)=lower(?)" % qual,
                      (table,)).fetchone()
    if real is not None:
        rows.append((qual, owner or "dbo", real[0], None, None, None, 0, None, None, None, None, None, None))
        for (idx_name, unique) in db.execute("select name, [unique] from pragma_index_list(?, ?) order by name",
                                             (real[0], qual)).fetchall():
            if unique_only and not unique:
                continue
            pk = idx_name.startswith("sqlite_autoindex")
            for (seq, cid, col) in db.execute("select seqno, cid, name from pragma_index_info(?, ?)",
                                              (idx_name, qual)).fetchall():
                rows.append((qual, owner or "dbo", real[0], Bit(0 if unique else 1), real[0], idx_name,
                             1 if pk else 3, seq + 1, col, "A", None, None, None))
        # The identity column is the clustered primary key of every data table.
        pkcol = [r for r in db.execute("select name, pk from pragma_table_info(?, ?)", (real[0], qual)) if r[1]]
        for seq, (col, _) in enumerate(pkcol):
            rows.append((qual, owner or "dbo", real[0], Bit(0), real[0], "RDB$PK_" + real[0], 1, seq + 1, col, "A",
                         None, None, None))
    cols = [Column(n, [r[i] for r in rows]) for i, n in enumerate(names)]
    # Fixed types for the columns ODBC reads by number.
    for c in cols:
        if c.name in ("NON_UNIQUE",):
            c.kind = "smallint"
        elif c.name in ("TYPE", "SEQ_IN_INDEX"):
            c.kind = "smallint"
        elif c.name in ("CARDINALITY", "PAGES"):
            c.kind = "int"
        else:
            c.kind = "nvarchar"
    out += columns_and_rows(cols, rows)
    out += done(0xFF, 0x11, len(rows), 0xC1)
    return 0


def sp_pkeys(s, p, out):
    """ODBC's SQLPrimaryKeys: the identity column, under the name the table
    creation gives its constraint."""
    table = arg(p, 0, "table_name")
    owner = arg(p, 1, "table_owner")
    qual = arg(p, 2, "table_qualifier") or "Vexal"
    s.db.attach(qual)
    db = s.db.db
    names = ["TABLE_QUALIFIER", "TABLE_OWNER", "TABLE_NAME", "COLUMN_NAME", "KEY_SEQ", "PK_NAME"]
    rows = []
    real = db.execute("select name from [%s].sqlite_master where type='table' and lower(name)=lower(?)" % qual,
                      (table,)).fetchone()
    if real is not None:
        pk = [r for r in db.execute("select name, pk from pragma_table_info(?, ?)", (real[0], qual)) if r[1]]
        for col, seq in sorted(pk, key=lambda r: r[1]):
            rows.append((qual, owner or "dbo", real[0], col, seq, "RDB$PK_" + real[0]))
    cols = [Column(n, [r[i] for r in rows]) for i, n in enumerate(names)]
    for c in cols:
        c.kind = "smallint" if c.name == "KEY_SEQ" else "nvarchar"
    out += columns_and_rows(cols, rows)
    out += done(0xFF, 0x11, len(rows), 0xC1)
    return 0


def columns_and_rows(cols, rows):
    out = bytearray(b"\x81" + struct.pack("<H", len(cols)))
    for c in cols:
        if c.kind == "smallint":
            ti = b"\x26\x02"
        else:
            ti = c.type_info()
        out += struct.pack("<IH", 0, 0x0009) + ti + b_varchar(c.name)
    for r in rows:
        out += b"\xD1"
        for c, v in zip(cols, r):
            out += encode_value(c.kind, v)
    return bytes(out)


PROCEDURES = {
    "sp_bflogin": sp_bflogin, "sp_bflogout": sp_bflogout, "sp_bfreleaselocks": sp_bfreleaselocks,
    "sp_bflockrow": sp_bflockrow, "sp_bfreadrowlock": sp_bfreadrowlock, "sp_bfreadtablelock": sp_bfreadtablelock,
    "sp_bfunlockrow": sp_bfunlockrow, "sp_bfunlockallrows": sp_bfunlockallrows, "sp_bfunlocktable": sp_bfunlocktable,
    "sp_bfwritetabchangemark": sp_bfwritetabchangemark, "sp_bfreadtablechanged": sp_bfreadtablechanged,
    "sp_statistics": sp_statistics, "sp_pkeys": sp_pkeys,
}


# ---- The server --------------------------------------------------------------------------

class Server:
    def __init__(self, args):
        self.db = Database(args.db)
        self.user = args.user
        self.password = args.password
        self.rules_lock = threading.Lock()
        self.fail_rules = []  # (numbers, text)
        self.drop_rules = []
        self.slow_rules = []  # (ms, text)
        self.sessions = {}
        self.next_spid = 51
        self.log_path = os.environ.get("LUMORA_SQLSTANDIN_LOG")
        self.log_lock = threading.Lock()

    def log(self, entry):
        if not self.log_path:
            return
        with self.log_lock, open(self.log_path, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry, ensure_ascii=False, default=str) + "\n")

    def control(self, text, session):
        w = text.split()
        cmd = w[1].upper() if len(w) > 1 else ""
        with self.rules_lock:
            if cmd == "FAIL":
                self.fail_rules.append(([int(w[2])], " ".join(w[3:])))
            elif cmd == "FAIL2":
                self.fail_rules.append(([int(w[2]), int(w[3])], " ".join(w[4:])))
            elif cmd == "DROP":
                self.drop_rules.append(" ".join(w[2:]))
            elif cmd == "SLOW":
                self.slow_rules.append((int(w[2]), " ".join(w[3:])))
            elif cmd == "RESET":
                self.fail_rules, self.drop_rules, self.slow_rules = [], [], []
            elif cmd == "DROPALL":
                for sp, other in list(self.sessions.items()):
                    if other is not session:
                        try:
                            other.sock.shutdown(socket.SHUT_RDWR)
                        except OSError:
                            pass
            elif cmd == "LOCKTABLE":
                with self.db.lock:
                    self.db.db.execute("insert into [Vexal].[bfLocks] values (?,?,0,?,'T')", (w[3], w[4], int(w[2])))
            else:
                raise Fail(102, "Stand-in: unknown control " + text)

    def rules_for(self, text):
        """The failure rules that apply to one request (fail and drop act once)."""
        with self.rules_lock:
            fail = next((r for r in self.fail_rules if r[1] in text), None)
            if fail:
                self.fail_rules.remove(fail)
            drop = next((r for r in self.drop_rules if r in text), None)
            if drop is not None:
                self.drop_rules.remove(drop)
            slow = max([r[0] for r in self.slow_rules if r[1] in text] or [0])
        return fail, drop is not None, slow

    def serve(self, port):
        ls = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        ls.bind(("127.0.0.1", port))
        ls.listen(16)
        print("PORT %d" % ls.getsockname()[1], flush=True)
        while True:
            sock, _ = ls.accept()
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            with self.rules_lock:
                spid = self.next_spid
                self.next_spid += 1
            threading.Thread(target=self.connection, args=(sock, spid), daemon=True).start()

    # -- one connection --
    def connection(self, sock, spid):
        s = Session(self, sock, spid)
        self.sessions[spid] = s
        try:
            while True:
                kind, data = self.read_message(sock)
                if kind is None:
                    break
                if kind == TDS_PRELOGIN:
                    self.send(s, TDS_REPLY, self.prelogin_reply())
                elif kind == TDS_LOGIN7:
                    if not self.login(s, data):
                        break
                elif kind == TDS_SQLBATCH:
                    self.batch(s, data)
                elif kind == TDS_RPC:
                    self.rpc(s, data)
                elif kind == TDS_ATTN:
                    self.send(s, TDS_REPLY, done(0xFD, 0x20, 0, 0))
                else:
                    self.send(s, TDS_REPLY, message(0xAA, 4002, "Stand-in: packet type %d" % kind, 16)
                              + done(0xFD, 0x02))
        except (Drop, OSError):
            pass
        except Exception:  # a request the stand-in cannot read: say why, drop the client
            import traceback
            traceback.print_exc()
        finally:
            self.sessions.pop(spid, None)
            try:
                sock.close()
            except OSError:
                pass

    def read_packet(self, sock):
        head = recv_all(sock, 8)
        if head is None:
            return None, None, None
        kind, status, length = head[0], head[1], struct.unpack(">H", head[2:4])[0]
        body = recv_all(sock, length - 8) if length > 8 else b""
        if body is None:
            return None, None, None
        return kind, status, body

    def read_message(self, sock):
        data = bytearray()
        while True:
            kind, status, body = self.read_packet(sock)
            if kind is None:
                return None, None
            data += body
            if status & 1:
                return kind, bytes(data)

    def send(self, s, kind, payload):
        size = max(512, s.packet_size) - 8
        chunks = [payload[i:i + size] for i in range(0, len(payload), size)] or [b""]
        out = bytearray()
        for i, c in enumerate(chunks):
            last = i == len(chunks) - 1
            out += struct.pack(">BBHHBB", kind, 1 if last else 0, len(c) + 8, s.spid, (i + 1) % 256, 0) + c
        s.sock.sendall(bytes(out))

    def prelogin_reply(self):
        opts = [(0, bytes([15, 0, 0x07, 0xD0, 0, 0])),  # version 15.0.2000
                (1, b"\x02"),  # encryption not supported
                (2, b"\x00"), (3, b""), (4, b"\x00")]
        head = bytearray()
        offset = len(opts) * 5 + 1
        body = bytearray()
        for tok, val in opts:
            head += struct.pack(">BHH", tok, offset + len(body), len(val))
            body += val
        return bytes(head) + b"\xFF" + bytes(body)

    def login(self, s, data):
        r = Reader(data)
        r.take(4)
        tds_version = struct.unpack("<I", r.take(4))[0]
        s.packet_size = struct.unpack("<I", r.take(4))[0] or 4096
        s.packet_size = min(max(s.packet_size, 512), 32767)
        fields = []
        r.p = 36
        for _ in range(9):
            off, n = r.u16(), r.u16()
            fields.append((off, n))

        def text(i, obfuscated=False):
            off, n = fields[i]
            raw = bytearray(data[off:off + n * 2])
            if obfuscated:
                for k in range(len(raw)):
                    b = raw[k] ^ 0xA5
                    raw[k] = ((b << 4) & 0xF0) | (b >> 4)
            return raw.decode("utf-16-le", "replace")

        user, password, database = text(1), text(2, True), text(8)
        s.user = user
        self.log({"kind": "login", "user": user, "database": database, "spid": s.spid})
        if self.user is not None and (user != self.user or password != self.password):
            self.send(s, TDS_REPLY, message(0xAA, 18456, "Login failed for user '%s'." % user, 14)
                      + done(0xFD, 0x02))
            return False
        version = tds_version if tds_version in (0x72090002, 0x730B0003, 0x74000004) else 0x74000004
        if tds_version < 0x72090002:
            version = tds_version
        body = b"\x01" + struct.pack(">I", version) + b_varchar("Microsoft SQL Server") + bytes([15, 0, 0x07, 0xD0])
        out = bytearray()
        out += envchange(1, database or "Vexal", "master")
        out += message(0xAB, 5701, "Changed database context to '%s'." % (database or "Vexal"), 0)
        coll = bytes([7, 5]) + COLLATION + b"\x00"
        out += b"\xE3" + struct.pack("<H", len(coll)) + coll
        out += envchange(2, "us_english", "")
        out += message(0xAB, 5703, "Changed language setting to us_english.", 0)
        out += b"\xAD" + struct.pack("<H", len(body)) + body
        out += envchange(4, str(s.packet_size), str(s.packet_size))
        out += done(0xFD, 0, 0, 0)
        self.send(s, TDS_REPLY, bytes(out))
        return True

    def slow_down(self, s, ms):
        """Waits ms milliseconds; an attention from the client cuts it short."""
        end = time.monotonic() + ms / 1000.0
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return False
            ready, _, _ = select.select([s.sock], [], [], left)
            if ready:
                kind, _ = self.read_message(s.sock)
                if kind is None:
                    raise Drop()
                if kind == TDS_ATTN:
                    return True

    def answer(self, s, text, work, rpc):
        if text.upper().startswith("STANDIN "):
            try:
                self.control(text, s)
                self.send(s, TDS_REPLY, done(0xFD, 0, 0, 0))
            except Fail as f:
                self.send(s, TDS_REPLY, message(0xAA, f.errors[0][0], f.errors[0][1], 16) + done(0xFD, 0x02))
            return
        fail, drop, slow = self.rules_for(text)
        if drop:
            raise Drop()
        if slow and self.slow_down(s, slow):
            self.send(s, TDS_REPLY, done(0xFD, 0x20, 0, 0))
            return
        out = bytearray()
        try:
            if fail:
                nums = fail[0]
                raise_errors = Fail(nums[0], "")
                # One severity for injected errors: the driver ranks its
                # records by severity, and the tests want the sending order.
                raise_errors.errors = [(n, "Stand-in error %d" % n if n else "Stand-in error without number", 16)
                                       for n in nums]
                raise raise_errors
            with self.db.lock:
                work(out)
            # The last DONE of the batch ends the answer: clear its MORE bit.
            fix_final_done(out, rpc)
        except Fail as f:
            if s.in_tran:
                with self.db.lock:
                    try:
                        self.db.db.execute("rollback")
                    except sqlite3.Error:
                        pass
                s.in_tran = False
            for (n, t, sev) in f.errors:
                out += message(0xAA, n, t, sev)
            out += done(0xFE if rpc else 0xFD, 0x02, 0, 0)
        except Exception as e:  # a fault of the stand-in itself: tell the client, keep serving
            out += message(0xAA, 50000, "Stand-in: %r" % e, 16) + done(0xFD, 0x02)
        self.send(s, TDS_REPLY, bytes(out))

    def batch(self, s, data):
        r = Reader(data)
        skip_all_headers(r)
        text = r.d[r.p:].decode("utf-16-le", "replace")
        if not text.upper().startswith("STANDIN "):
            self.log({"kind": "batch", "text": text})

        def work(out):
            for stmt in split_statements(text):
                s.run(stmt, out)
            if not out:
                out += done(0xFD, 0, 0, 0)
        self.answer(s, text, work, rpc=False)

    def rpc(self, s, data):
        r = Reader(data)
        skip_all_headers(r)
        n = r.u16()
        if n == 0xFFFF:
            proc_id = r.u16()
            name = {10: "sp_executesql", 11: "sp_prepare", 12: "sp_execute", 13: "sp_prepexec",
                    15: "sp_unprepare"}.get(proc_id, "proc#%d" % proc_id)
        else:
            name = r.take(n * 2).decode("utf-16-le")
        r.u16()
        params = []
        while r.more() and r.d[r.p] not in (0x80, 0xFF):
            pname, status, typ, value = read_param(r)
            params.append({"name": pname, "status": status, "type": typ, "value": value})
        self.log({"kind": "rpc", "proc": name,
                  "params": [{"name": p["name"], "value": p["value"], "output": bool(p["status"] & 1)}
                             for p in params]})
        text = name + " " + " ".join(str(p["value"]) for p in params)

        def work(out):
            if name == "sp_executesql":
                stmt = params[0]["value"] or ""
                # The values follow the declaration text (named there when the
                # client sends them unnamed) and replace their names as literals.
                declared = re.findall(r"@\w+", params[1]["value"] or "") if len(params) > 1 else []
                values = {}
                for i, p in enumerate(params[2:]):
                    key = p["name"] or (declared[i] if i < len(declared) else "")
                    if key:
                        values[key.lower()] = p["value"]
                stmt = re.sub(r"@\w+", lambda m: literal(values[m.group(0).lower()]) if m.group(0).lower() in values
                              else m.group(0), stmt)
                for sub in split_statements(stmt):
                    s.run(sub, out)
                out += done(0xFE, 0x01, 0, 0xE0)
            else:
                s.call(name, params, out, rpc=True)
        self.answer(s, text, work, rpc=True)


def literal(v):
    if v is None:
        return "NULL"
    if isinstance(v, (int, float)):
        return repr(v)
    return "'" + str(v).replace("'", "''") + "'"


def fix_final_done(out, rpc):
    """Clears the MORE bit of the answer's last DONE/DONEPROC token."""
    if len(out) >= 13 and out[-13] in (0xFD, 0xFE, 0xFF):
        status = struct.unpack("<H", out[-12:-10])[0] & ~0x01
        out[-12:-10] = struct.pack("<H", status)
        if out[-13] == 0xFF:
            out[-13] = 0xFE if rpc else 0xFD


def recv_all(sock, n):
    buf = bytearray()
    while len(buf) < n:
        chunk = sock.recv(n - len(buf))
        if not chunk:
            return None
        buf += chunk
    return bytes(buf)


def main():
    ap = argparse.ArgumentParser(description="Stand-in SQL Server for the tests (TDS over TCP on 127.0.0.1)")
    ap.add_argument("--port", type=int, default=0, help="TCP port; 0 picks a free one (printed as 'PORT n')")
    ap.add_argument("--db", default=":memory:", help="SQLite file of the default catalogue")
    ap.add_argument("--user", default=None, help="accept only this login (with --password)")
    ap.add_argument("--password", default="")
    ap.add_argument("--stop-on-eof", action="store_true", help="end when standard input ends (tests)")
    args = ap.parse_args()
    if args.stop_on_eof:
        def watch():
            while sys.stdin.buffer.read(4096):
                pass
            os._exit(0)
        threading.Thread(target=watch, daemon=True).start()
    try:
        Server(args).serve(args.port)
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
