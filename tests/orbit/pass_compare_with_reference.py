#!/usr/bin/python3
"""Passes of tq3-cli predict against a pass finder of its own here: positions of the reference
model (python3-sgp4) every second, turned into elevations over the station here (earth-fixed by
the sidereal angle, the station on the WGS-84 ellipsoid), the crossings interpolated between
seconds. AOS and LOS must agree within 1 s, the highest elevation within 0.1 degree, for
several orbits, stations and minimum elevations.
Usage: pass_compare_with_reference.py TQ3_CLI SAMPLE.tle"""
import math
import os
import subprocess
import sys
import tempfile
from datetime import datetime, timezone

from sgp4.api import Satrec

AOS_LOS_S = 1.0
ELEVATION_DEG = 0.1
# A pass that tops the minimum by less than this may be seen by one finder only.
GRAZING_DEG = 0.05


def checksum(line):
    return str(sum(int(c) if c.isdigit() else c == "-" for c in line[:68]) % 10)


def element_set(norad, epoch_day, inclination, raan, eccentricity, perigee, anomaly, motion):
    """The two lines of a near-earth set of 2026 with these elements, checksums made."""
    line1 = f"1 {norad:05d}U 26001A   26{epoch_day:012.8f}  .00000500  00000-0  20000-4 0  999"
    line2 = (f"2 {norad:05d} {inclination:8.4f} {raan:8.4f} {round(eccentricity * 1e7):07d} "
             f"{perigee:8.4f} {anomaly:8.4f} {motion:11.8f}{1234:5d}")
    assert len(line1) == 68 and len(line2) == 68, (line1, line2)
    return line1 + checksum(line1), line2 + checksum(line2)


def sidereal_angle(jd):
    """Greenwich mean sidereal time, radians (IAU 1982)."""
    t = (jd - 2451545.0) / 36525.0
    seconds = (-6.2e-6 * t ** 3 + 0.093104 * t * t + (876600.0 * 3600 + 8640184.812866) * t
               + 67310.54841)
    return math.radians(seconds / 240.0) % (2 * math.pi)


class Station:
    def __init__(self, latitude, longitude, altitude_m):
        self.lat, self.lon = math.radians(latitude), math.radians(longitude)
        a, f = 6378.137, 1 / 298.257223563
        e2 = f * (2 - f)
        n = a / math.sqrt(1 - e2 * math.sin(self.lat) ** 2)
        h = altitude_m / 1000.0
        self.position = ((n + h) * math.cos(self.lat) * math.cos(self.lon),
                         (n + h) * math.cos(self.lat) * math.sin(self.lon),
                         (n * (1 - e2) + h) * math.sin(self.lat))

    def elevation(self, satellite, jd_whole, jd_fraction):
        """Elevation (degrees) of the satellite at that Julian date."""
        error, r, _ = satellite.sgp4(jd_whole, jd_fraction)
        assert error == 0, error
        g = sidereal_angle(jd_whole + jd_fraction)
        x = math.cos(g) * r[0] + math.sin(g) * r[1] - self.position[0]
        y = -math.sin(g) * r[0] + math.cos(g) * r[1] - self.position[1]
        z = r[2] - self.position[2]
        up = (math.cos(self.lat) * math.cos(self.lon) * x + math.cos(self.lat) * math.sin(self.lon) * y
              + math.sin(self.lat) * z)
        return math.degrees(math.asin(up / math.sqrt(x * x + y * y + z * z)))


def passes_here(satellite, station, start_s, end_s, minimum):
    """(aos, los, max elevation) of each pass with a part in [start_s, end_s] (unix seconds):
    30-s samples find where the satellite comes near, 1-s samples there find the pass."""
    day = 86400.0
    jd_epoch = 2440587.5

    def elevation(t):
        return station.elevation(satellite, jd_epoch + math.floor(t / day), (t % day) / day)

    coarse_start, coarse_end = start_s - 3 * 3600, end_s + 3 * 3600
    near = [t for t in range(int(coarse_start), int(coarse_end), 30) if elevation(t) > minimum - 12]
    found, done_until = [], -1
    for t0 in near:
        if t0 <= done_until:
            continue
        t = t0 - 30
        samples = []
        while True:  # every second until the satellite is far below the minimum again
            e = elevation(t)
            samples.append((t, e))
            if t > t0 + 60 and e < minimum - 12:
                break
            t += 1
        done_until = t
        aos = None
        best = (None, -90.0)
        for (ta, ea), (tb, eb) in zip(samples, samples[1:]):
            if ea < minimum <= eb:
                aos = ta + (minimum - ea) / (eb - ea)
            if aos is not None and eb > best[1]:
                best = (tb, eb)
            if aos is not None and ea >= minimum > eb:
                los = ta + (ea - minimum) / (ea - eb)
                # The highest elevation between whole seconds: a parabola through three.
                i = [s[0] for s in samples].index(best[0])
                (_, e0), (_, e1), (_, e2) = samples[i - 1], samples[i], samples[i + 1]
                denominator = e0 - 2 * e1 + e2
                shift = 0.5 * (e0 - e2) / denominator if denominator else 0.0
                peak = max(e1, e1 - 0.25 * (e0 - e2) * shift)
                if los >= start_s and aos <= end_s:
                    found.append((aos, los, peak))
                aos, best = None, (None, -90.0)
    return found


def unix_seconds(text):
    return datetime.strptime(text, "%Y-%m-%dT%H:%M:%SZ").replace(tzinfo=timezone.utc).timestamp()


def predicted(cli, tle, norad, station, start, hours, minimum):
    args = [cli, "predict", "--tle", tle, "--norad", str(norad), "--latitude", str(station[0]),
            "--longitude", str(station[1]), "--altitude", str(station[2]), "--from", start,
            "--hours", str(hours), "--min-elevation", str(minimum)]
    run = subprocess.run(args, capture_output=True)
    assert run.returncode == 0, (args, run.stderr)
    lines = run.stdout.decode().split("\r\n")
    assert lines[0] == "aos;los;max_elevation_time;max_elevation;aos_azimuth;los_azimuth", lines
    assert lines[-1] == "", "CR LF after every line"
    passes = []
    for line in lines[1:-1]:
        aos, los, peak_time, peak, aos_azimuth, los_azimuth = line.split(";")
        for angle in (peak, aos_azimuth, los_azimuth):
            assert len(angle.split(".")[1]) == 1, line  # one decimal
        passes.append((unix_seconds(aos), unix_seconds(los), float(peak), unix_seconds(peak_time)))
    times = [p[0] for p in passes]
    assert times == sorted(times), "passes in time order"
    return passes


def main():
    cli, sample = sys.argv[1], sys.argv[2]
    sample_lines = [line.strip() for line in open(sample) if line.startswith(("1 ", "2 "))]
    sets = {
        int(sample_lines[0][2:7]): (sample_lines[0], sample_lines[1]),
        # a station's crowded orbit, a polar one higher up, an eccentric one, a low inclination
        40001: element_set(40001, 346.25, 51.64, 210.5, 0.0005, 80.0, 280.0, 15.50),
        40002: element_set(40002, 346.75, 98.60, 15.0, 0.0012, 120.0, 240.0, 14.20),
        40003: element_set(40003, 347.10, 63.40, 100.0, 0.1500, 270.0, 90.0, 11.00),
        40004: element_set(40004, 346.90, 20.00, 300.0, 0.0020, 10.0, 350.0, 15.05),
    }
    stations = [(52.52, 13.405, 34), (-33.92, 18.42, 0), (78.22, 15.65, 500), (0.5, -78.5, 2800)]
    start, hours = "2026-12-14T06:00:00Z", 30
    failures, compared, worst_time, worst_elevation = [], 0, 0.0, 0.0
    with tempfile.TemporaryDirectory() as folder:
        tle = os.path.join(folder, "sets.tle")
        with open(tle, "w") as out:
            for name, (line1, line2) in sets.items():
                out.write(f"SAT {name}\n{line1}\n{line2}\n")
        for norad, (line1, line2) in sets.items():
            satellite = Satrec.twoline2rv(line1, line2)
            for place in stations:
                station = Station(*place)
                begin = unix_seconds(start)
                for minimum in (0.0, 10.0):
                    ours = predicted(cli, tle, norad, place, start, hours, minimum)
                    theirs = passes_here(satellite, station, begin, begin + hours * 3600, minimum)
                    what = f"NORAD {norad} at {place}, minimum {minimum}"
                    # Grazing passes may be seen by one finder only.
                    ours = [p for p in ours if p[2] >= minimum + GRAZING_DEG] + \
                           [p for p in ours if p[2] < minimum + GRAZING_DEG and
                            any(abs(p[0] - q[0]) < 60 for q in theirs)]
                    theirs = [q for q in theirs if q[2] >= minimum + GRAZING_DEG or
                              any(abs(p[0] - q[0]) < 60 for p in ours)]
                    ours.sort()
                    if len(ours) != len(theirs):
                        failures.append(f"{what}: {len(ours)} passes, expected {len(theirs)}: "
                                        f"{ours} vs {theirs}")
                        continue
                    for p, q in zip(ours, theirs):
                        compared += 1
                        worst_time = max(worst_time, abs(p[0] - q[0]), abs(p[1] - q[1]))
                        worst_elevation = max(worst_elevation, abs(p[2] - q[2]))
                        # Ours are printed to the second: up to half of it is rounding.
                        if abs(p[0] - q[0]) > AOS_LOS_S or abs(p[1] - q[1]) > AOS_LOS_S:
                            failures.append(f"{what}: AOS/LOS {p[:2]}, expected {q[:2]}")
                        if abs(p[2] - q[2]) > ELEVATION_DEG:  # printed with one decimal
                            failures.append(f"{what}: highest {p[2]}, expected {q[2]:.3f}")
                        if not p[0] <= p[3] <= p[1]:
                            failures.append(f"{what}: highest at {p[3]} outside its pass {p[:2]}")
    print(f"{compared} passes compared; AOS/LOS within {worst_time:.3f} s, "
          f"highest elevation within {worst_elevation:.3f} degree")
    for failure in failures:
        print(failure)
    assert compared > 100, compared
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
