#!/usr/bin/python3
"""SGP4 states of orbit_states against the reference model (python3-sgp4, run here) and the
published verification states it ships (tcppver.out): near-earth sets of SGP4-VER.TLE at their
published times, and the satellite's own set every 10 minutes over +-3 days from its epoch.
Positions must agree within 1 m, velocities within 1 mm/s; where the reference model breaks
down (a decayed orbit) orbit_states must say so; deep-space sets must be refused.
Usage: compare_with_reference.py ORBIT_STATES SAMPLE.tle"""
import math
import os
import subprocess
import sys
import tempfile

import sgp4
from sgp4.api import Satrec

POSITION_KM = 1e-3
VELOCITY_KMS = 1e-6
REFERENCE = os.path.dirname(sgp4.__file__)


def element_sets(path):
    """(line1, line2, title) of each set; verification lines carry their time span past column 69."""
    lines = [line.rstrip("\r\n") for line in open(path) if not line.startswith("#")]
    sets = []
    for i in range(len(lines) - 1):
        if lines[i].startswith("1 ") and lines[i + 1].startswith("2 "):
            title = lines[i - 1].strip() if i > 0 and lines[i - 1][:2] not in ("1 ", "2 ") else ""
            sets.append((lines[i][:69], lines[i + 1][:69], title))
    return sets


def checksum_holds(line):
    digits = sum(int(c) if c.isdigit() else c == "-" for c in line[:68])
    return line[68:69] == str(digits % 10)


def published_states(path):
    """{norad: [(minutes, state or None)]} of tcppver.out."""
    states = {}
    current = None
    for line in open(path):
        fields = line.split()
        if len(fields) == 2 and fields[1] == "xx":
            current = states.setdefault(int(fields[0]), [])
        elif current is not None and len(fields) >= 7:
            current.append((float(fields[0]), [float(x) for x in fields[1:7]]))
    return states


def run(program, tle_text, requests):
    with tempfile.NamedTemporaryFile("w", suffix=".tle") as tle:
        tle.write(tle_text)
        tle.flush()
        answer = subprocess.run([program, tle.name], input="".join(
            "%d %.8f\n" % request for request in requests), capture_output=True, text=True,
            check=True)
    if answer.stderr:
        sys.exit("orbit_states complained:\n" + answer.stderr)
    rows = [line.split(None, 2) for line in answer.stdout.splitlines()]
    if len(rows) != len(requests):
        sys.exit("orbit_states answered %d of %d requests" % (len(rows), len(requests)))
    return rows


def differences(state, expected):
    position = math.dist(state[:3], expected[:3])
    velocity = math.dist(state[3:], expected[3:])
    return position, velocity


def main():
    program, sample = sys.argv[1], sys.argv[2]
    faults = []
    compared = 0
    worst = [0.0, 0.0]

    def check(norad, minutes, row, expected, what):
        nonlocal compared
        kind = row[2].split()[0]
        if expected is None:
            if kind != "error":
                faults.append("%d at %.3f min: the %s breaks down, orbit_states gave %s" % (
                    norad, minutes, what, row[2]))
            return
        if kind in ("error", "refused"):
            faults.append("%d at %.3f min: %s" % (norad, minutes, row[2]))
            return
        state = [float(x) for x in row[2].split()]
        position, velocity = differences(state, expected)
        worst[0] = max(worst[0], position)
        worst[1] = max(worst[1], velocity)
        compared += 1
        if position > POSITION_KM or velocity > VELOCITY_KMS:
            faults.append("%d at %.3f min: %.6f km, %.9f km/s from the %s" % (
                norad, minutes, position, velocity, what))

    def reference(satellite, minutes):
        error, r, v = satellite.sgp4_tsince(minutes)
        return None if error else list(r) + list(v)

    # The published verification sets.
    published = published_states(os.path.join(REFERENCE, "tcppver.out"))
    text, requests, expected = "", [], []
    deep = []
    for line1, line2, _ in element_sets(os.path.join(REFERENCE, "SGP4-VER.TLE")):
        norad = int(line1[2:7])
        satellite = Satrec.twoline2rv(line1, line2)
        if (satellite.error or norad not in published or not checksum_holds(line1)
                or not checksum_holds(line2)):
            continue  # the sets made to fail a reader (bad checksums, no orbit)
        text += line1 + "\n" + line2 + "\n"
        if 2 * math.pi / satellite.no_unkozai >= 225:
            deep.append(norad)
            requests.append((norad, 0.0))
            expected.append(None)
            continue
        for minutes, state in published[norad]:
            requests.append((norad, minutes))
            expected.append((satellite, state))
    near = len({norad for norad, _ in requests} - set(deep))
    for request, row, wanted in zip(requests, run(program, text, requests), expected):
        norad, minutes = request
        if wanted is None:
            if row[2].split()[0] != "refused" or "deep-space" not in row[2]:
                faults.append("%d: a deep-space set was not refused: %s" % (norad, row[2]))
            continue
        satellite, state = wanted
        check(norad, minutes, row, reference(satellite, minutes), "reference model")
        check(norad, minutes, row, state, "published verification state")

    # The satellite's own set, every 10 minutes over +-3 days.
    sample_text = open(sample).read()
    (line1, line2, _), = element_sets(sample)
    satellite = Satrec.twoline2rv(line1, line2)
    norad = int(line1[2:7])
    requests = [(norad, float(minutes)) for minutes in range(-4320, 4321, 10)]
    for request, row in zip(requests, run(program, sample_text, requests)):
        check(norad, request[1], row, reference(satellite, request[1]), "reference model")

    print("%d near-earth verification sets and the sample, %d state comparisons, %d deep-space "
          "sets refused; worst %.3g m, %.3g mm/s" % (near, compared, len(deep),
                                                    worst[0] * 1e3, worst[1] * 1e6))
    if faults:
        print("\n".join(faults[:40]))
        sys.exit(1)


main()
