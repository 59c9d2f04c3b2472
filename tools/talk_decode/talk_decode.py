#!/usr/bin/env python3
"""Prints the SIP messages of a "talk.dat" log as plain text, for people reading a trace.

The log keeps every SIP datagram exactly as it crossed the wire: a line of 76 "=", then
"IN " or "OUT ", the datagram's length in bytes, a blank and the local time (asctime's form,
ending with its own line feed), a second line of 76 "=", then the datagram's bytes, with no line
end added. On the service's wire every byte is XORed with 0xB5, so such a datagram starts at
0x80 or above while SIP text starts below it; this tool unscrambles those and leaves plain ones
as they are. The log file itself is never changed. Portal and error lines between the messages
are skipped (printed as they are with --all).

    talk_decode.py [--all] [--crlf] [FILE]        (FILE: talk.dat, or standard input)

Each message is printed after a line "--- IN|OUT LENGTH bytes, TIME[, scrambled]" with its line
ends as LF (CR LF kept with --crlf). Texts are read as GBK, the wire's code page (UTF-8 when they
are valid UTF-8), and printed as UTF-8; bytes that are neither show as U+FFFD. A record cut short
at the end of the file is printed with what there is and "(cut short: N of M bytes)".
"""

import argparse
import re
import sys

KEY = 0xB5
RULE = b"=" * 76
HEAD = re.compile(rb"=" * 76 + rb"\n(IN|OUT) (\d+) ([^\n]*)\n" + rb"=" * 76 + rb"\n")


def unscramble(data: bytes) -> bytes:
    return bytes(b ^ KEY for b in data)


def text_of(data: bytes) -> str:
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError:
        return data.decode("gb18030", errors="replace")


def records(log: bytes):
    """Yields ("message", direction, length, time, bytes, complete) and ("other", bytes) items."""
    at = 0
    while at < len(log):
        m = HEAD.search(log, at)
        if not m:
            yield ("other", log[at:])
            return
        if m.start() > at:
            yield ("other", log[at:m.start()])
        length = int(m.group(2))
        body = log[m.end():m.end() + length]
        yield ("message", m.group(1).decode(), length, m.group(3).decode("ascii", "replace"), body,
               len(body) == length)
        at = m.end() + len(body)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("file", nargs="?", help="the log (default: standard input)")
    parser.add_argument("--all", action="store_true", help="also print the log's other lines")
    parser.add_argument("--crlf", action="store_true", help="keep CR LF line ends")
    args = parser.parse_args()
    if args.file:
        with open(args.file, "rb") as f:
            log = f.read()
    else:
        log = sys.stdin.buffer.read()
    out = sys.stdout
    for item in records(log):
        if item[0] == "other":
            if args.all:
                rest = text_of(item[1])
                out.write(rest if rest.endswith("\n") else rest + "\n")
            continue
        _, direction, length, when, body, complete = item
        scrambled = bool(body) and body[0] >= 0x80
        if scrambled:
            body = unscramble(body)
        text = text_of(body)
        if not args.crlf:
            text = text.replace("\r\n", "\n")
        out.write("--- %s %d bytes, %s%s\n" % (direction, length, when, ", scrambled" if scrambled else ""))
        out.write(text if text.endswith("\n") else text + "\n")
        if not complete:
            out.write("(cut short: %d of %d bytes)\n" % (len(body), length))
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except BrokenPipeError:
        sys.exit(0)
    except OSError as error:
        print("talk_decode: %s" % error, file=sys.stderr)
        sys.exit(1)
