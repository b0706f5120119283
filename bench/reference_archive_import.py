#!/usr/bin/env python3
"""A TQ-3 archive import written the usual Python way, used only as the yardstick for
tq3-cli archive import: the construct decoder of reference_decoder.py splits and decodes the
frames, then sqlite3 executemany writes them in one transaction, one table per frame type
with a column per channel, the frame bytes unique.
usage: reference_archive_import.py ARCHIVE INPUT..."""
import sqlite3
import sys

from reference_decoder import HEADER, TYPE1, TYPE2, frames, timestamp_text


def flat(body):
    values = []
    for key, value in body.items():
        if key.startswith("_"):
            continue
        values.extend(value if isinstance(value, list) else [value])
    return values


def main():
    db = sqlite3.connect(sys.argv[1])
    db.execute("PRAGMA journal_mode = WAL")
    db.execute("PRAGMA synchronous = NORMAL")
    db.execute("CREATE TABLE IF NOT EXISTS type1 (rx_text TEXT, source TEXT, ax25 BLOB UNIQUE, "
               + ", ".join("c%d REAL" % i for i in range(42)) + ")")
    db.execute("CREATE TABLE IF NOT EXISTS type2 (rx_text TEXT, source TEXT, ax25 BLOB UNIQUE, "
               + ", ".join("c%d REAL" % i for i in range(47)) + ")")
    rows1, rows2 = [], []
    for path in sorted(sys.argv[2:], key=str.lower):
        rx_time = ""
        with open(path, "rb") as f:
            data = f.read()
        for frame in frames(data):
            if frame[0] == 9:
                rx_time = timestamp_text(frame, rx_time)
                continue
            ax25 = frame[1:]
            if len(ax25) == 152 and ax25[16] == 1:
                HEADER.parse(ax25)
                values = flat(TYPE1.parse(ax25[21:]))
                values[6:6] = [ax25[40]]
                values[21:24] = [v * 1e6 for v in values[21:24]]
                rows1.append([rx_time, path, ax25] + values)
            elif len(ax25) == 164 and ax25[16] == 2:
                HEADER.parse(ax25)
                rows2.append([rx_time, path, ax25] + flat(TYPE2.parse(ax25[21:])))
    with db:
        db.executemany("INSERT OR IGNORE INTO type1 VALUES (" + ", ".join("?" * 45) + ")", rows1)
        db.executemany("INSERT OR IGNORE INTO type2 VALUES (" + ", ".join("?" * 50) + ")", rows2)
    print("%d type-1 and %d type-2 frames" % (len(rows1), len(rows2)))


if __name__ == "__main__":
    main()
