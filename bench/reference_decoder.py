#!/usr/bin/env python3
"""A TQ-3 decoder written the usual Python way (construct structs over split frames), used
only as the yardstick for tq3-cli's speed. Writes the type-1 records as CSV to stdout."""
import sys
import datetime
from construct import Struct, Int8ul, Int8sl, Int16ul, Int16sl, Int32ul, Float32l, Bytes, Padding

HEADER = Struct("dest" / Bytes(7), "src" / Bytes(7), "control" / Int8ul, "pid" / Int8ul,
                "type" / Int8ul, "obc" / Int32ul)
TYPE1 = Struct(
    "switch_status" / Int8ul, "current_state" / Int32ul, "starting_state" / Int32ul,
    "kiss_down" / Int32ul, "kiss_up" / Int32ul, "cmd_dispatched" / Int32ul, "cmd_errors" / Int32ul,
    "sp1" / Int16ul, Padding(2), "sp2" / Int16ul, "sp3" / Int16ul, "sp4" / Int16ul,
    "remain0" / Int32ul, "remain1" / Int32ul, "len0" / Int32ul, "len1" / Int32ul,
    "robot" / Int16ul, Padding(2), "interval" / Int16ul, "separation" / Int16ul,
    "burn_duration" / Int8ul, "burn_attempts" / Int8ul, "saved" / Int16ul,
    "mag_x" / Float32l, "mag_y" / Float32l, "mag_z" / Float32l, "scale" / Float32l,
    "vref" / Float32l, "rg1" / Int32ul, "slip1" / Int32ul, "rg2" / Int32ul, "slip2" / Int32ul,
    "rg10" / Int32ul, "slip10" / Int32ul, "tx" / Int32ul, "rx" / Int32ul, "shift" / Int32ul,
    "i2c" / Int16ul, "vcrit" / Int16ul, "vmax" / Int16ul, "vsafe" / Int16ul, "vcrit2" / Int16ul,
    "vnorm" / Int16ul)
TYPE2 = Struct(
    "vboost" / Int16ul[3], "vbatt" / Int16ul, "cin" / Int16ul[3], "csun" / Int16ul,
    "csys" / Int16ul, "cout" / Int16ul[6], "outputs" / Int8ul[8], "latchup" / Int16ul[6],
    "wd_i2c" / Int32ul, "wd_gnd" / Int32ul, "cnt_i2c" / Int32ul, "cnt_gnd" / Int32ul,
    "boots" / Int32ul, "temps" / Int16sl[6], "cause" / Int8ul, "bmode" / Int8ul,
    "pptmode" / Int8ul, "conf_ppt" / Int8ul, "heat_mode" / Int8ul, "heat_low" / Int8sl,
    "heat_high" / Int8sl)


def frames(data):
    for segment in data.split(b"\xc0")[1:-1]:
        if segment:
            yield segment.replace(b"\xdb\xdc", b"\xc0").replace(b"\xdb\xdd", b"\xdb")


def timestamp_text(frame, rx_time):
    """The reception time of a timestamp frame; rx_time when it carries none."""
    if len(frame) == 9:
        ms = int.from_bytes(frame[1:9], "big")
        t = datetime.datetime(1970, 1, 1) + datetime.timedelta(seconds=ms // 1000)
        return t.strftime("%Y-%m-%d %H:%M:%S") + ".%03d UTC" % (ms % 1000)
    text = frame.decode("latin-1")
    p = text.find("UTC")
    return text[p - 24:p + 3] if p >= 24 else rx_time


def main():
    rx_time = ""
    rows = []
    for path in sorted(sys.argv[1:], key=str.lower):
        with open(path, "rb") as f:
            data = f.read()
        for frame in frames(data):
            if frame[0] == 9:
                rx_time = timestamp_text(frame, rx_time)
                continue
            ax25 = frame[1:]
            if len(ax25) == 152 and ax25[16] == 1:
                head = HEADER.parse(ax25)
                body = TYPE1.parse(ax25[21:])
                values = [v for k, v in body.items() if not k.startswith("_")]
                values[6:6] = [ax25[40]]
                values[21:24] = [v * 1e6 for v in values[21:24]]
                rows.append((rx_time, head.obc, values))
            elif len(ax25) == 164 and ax25[16] == 2:
                TYPE2.parse(ax25[21:])
    out = sys.stdout
    out.write("time;" + ";".join("ch%d" % i for i in range(89)) + ";\r\n")
    for rx, _, values in rows:
        out.write(rx + ";" + ";".join("%.15g" % v for v in values) + ";0" * 47 + ";\r\n")


if __name__ == "__main__":
    main()
