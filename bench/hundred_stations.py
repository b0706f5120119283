#!/usr/bin/env python3
"""A hundred stations writing one PostgreSQL archive live (run by bench/hundred_stations.sh).

Each station is a tq3-cli --live writer fed by a KISS server of its own; a station's frames
overlap half of the next station's. The server is restarted in the middle. Prints frames sent,
distinct, archived, receptions, the time from a frame's sending to its reception being readable
(p50/p99, outside the restart window), peak memory per writer and the server's connections.
"""
import os
import socket
import subprocess
import sys
import threading
import time

cli, url, capture, work, server_script, state = sys.argv[1:7]
writers, half, interval = (int(v) for v in sys.argv[7:10])
restart_at, restart_for = float(sys.argv[10]), float(sys.argv[11])


def kiss_records(path):
    """The telemetry frames of a capture, each as the KISS record it was sent as."""
    data = open(path, "rb").read()
    out = []
    for record in data.split(b"\xc0"):
        if not record or record[0] != 0:
            continue
        body = record[1:].replace(b"\xdb\xdc", b"\xc0").replace(b"\xdb\xdd", b"\xdb")
        if len(body) in (152, 164):
            out.append((body, b"\xc0" + record + b"\xc0"))
    return out


frames = kiss_records(capture)[: (writers + 1) * half]
if len(frames) < (writers + 1) * half:
    sys.exit("the capture is too short")

sent = {}  # (port, frame bytes) -> when it was sent
sent_lock = threading.Lock()
restart_window = [None, None]


writers_ready = threading.Event()  # every writer has its archive open (its connection shows)


def serve(listener, mine):
    client, _ = listener.accept()
    port = listener.getsockname()[1]
    writers_ready.wait(60.0)
    for body, record in mine:
        with sent_lock:
            sent[(port, body)] = time.time()
        client.sendall(record)
        time.sleep(interval / 1000.0)
    time.sleep(0.5)
    client.close()
    listener.close()


listeners = []
for w in range(writers):
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listeners.append(listener)

processes = []
for w, listener in enumerate(listeners):
    port = listener.getsockname()[1]
    processes.append(subprocess.Popen(
        [cli, "--live", f"127.0.0.1:{port}", "--capture-dir", f"{work}/capture{w}",
         "-o", f"{work}/live{w}.csv", "--db", url],
        stdout=subprocess.DEVNULL, stderr=open(f"{work}/writer{w}.err", "w")))
threads = [threading.Thread(target=serve, args=(l, frames[w * half:(w + 2) * half]))
           for w, l in enumerate(listeners)]
for t in threads:
    t.start()


class Psql:
    """One connection of psql's, asked one query at a time."""

    def __init__(self):
        self.process = subprocess.Popen(
            ["psql", "-X", "-q", "-A", "-t", "-F", " ", url], stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)

    def rows(self, sql):
        try:
            self.process.stdin.write(sql + ";\n\\echo __end__\n")
            self.process.stdin.flush()
        except OSError:
            return None  # the connection is gone
        out = []
        for line in self.process.stdout:
            line = line.rstrip("\n")
            if line == "__end__":
                return out
            if line:
                out.append(line.split(" "))
        return None  # the connection is gone


readable = {}  # (port, frame bytes) -> when it was first seen
peak_connections = 0
done = threading.Event()


def poll():
    """Reads the receptions committed since the last poll: those of transactions from the
    oldest one running at the last poll on (each poll's snapshot says which), so a batch that
    commits late is seen however old its receptions' instants are."""
    global peak_connections
    psql, since = None, 0
    while not done.is_set():
        if psql is None:
            psql = Psql()
        rows = psql.rows(
            "SELECT pg_snapshot_xmin(pg_current_snapshot())::text, NULL, NULL UNION ALL"
            " SELECT r.xmin::text, convert_from(substring(r.source from 11), 'UTF8'),"
            " encode(f.ax25, 'hex') FROM tq3.reception r JOIN tq3.frame f ON f.id = r.frame_id"
            f" WHERE r.xmin::text::bigint >= {since}")
        count = psql.rows("SELECT count(*) FROM pg_stat_activity WHERE backend_type ="
                          " 'client backend'")
        if not rows or count is None:
            psql = None
            time.sleep(0.2)
            continue
        now = time.time()
        peak_connections = max(peak_connections, int(count[0][0]) if count else 0)
        if count and int(count[0][0]) >= writers + 1:  # and this poller's own
            writers_ready.set()
        for _, port, ax25 in rows[1:]:
            readable.setdefault((int(port), bytes.fromhex(ax25)), now)
        since = int(rows[0][0])
        time.sleep(0.05)


poller = threading.Thread(target=poll)
poller.start()
writers_ready.wait(60.0)
time.sleep(restart_at)
restart_window[0] = time.time()
subprocess.run(["bash", server_script, "pause", state], check=True)
time.sleep(restart_for)
subprocess.run(["bash", server_script, "resume", state], check=True)
restart_window[1] = time.time() + 2.0  # writers find the server back and catch up

peaks, failed = [], 0
for w, process in enumerate(processes):
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = status
    peaks.append(usage.ru_maxrss / 1024.0)
    if status != 0:
        failed += 1
        sys.stderr.write(f"writer {w} ended with {status}: " + open(f"{work}/writer{w}.err").read())
for t in threads:
    t.join()
time.sleep(1.0)
done.set()
poller.join()

psql = Psql()
archived, receptions, distinct_sent = (
    int(psql.rows("SELECT count(*) FROM tq3.frame")[0][0]),
    int(psql.rows("SELECT count(*) FROM tq3.reception")[0][0]),
    len({body for _, body in sent}))
latencies = sorted(readable[key] - when for key, when in sent.items()
                   if key in readable and not restart_window[0] - 1.0 <= when <= restart_window[1])
before = sorted(readable[key] - when for key, when in sent.items()
                if key in readable and when < restart_window[0] - 1.0)
after = sorted(readable[key] - when for key, when in sent.items()
               if key in readable and when > restart_window[1])
unseen = sum(1 for key, when in sent.items() if key not in readable
             and not restart_window[0] - 1.0 <= when <= restart_window[1])


def percentile(values, p):
    return values[min(len(values) - 1, int(p / 100.0 * len(values)))] if values else float("nan")


print(f"writers:            {writers} (frames overlap half of the next writer's)")
print(f"frames sent:        {len(sent)}")
print(f"distinct:           {distinct_sent}")
print(f"archived:           {archived}")
print(f"receptions:         {receptions} (sent: {len(sent)})")
print(f"writers failed:     {failed}")
print(f"never seen polling: {unseen} (outside the restart window)")
print(f"arrival to readable: p50 {percentile(latencies, 50) * 1000:.0f} ms, "
      f"p99 {percentile(latencies, 99) * 1000:.0f} ms over {len(latencies)} receptions "
      f"(restart window of {restart_window[1] - restart_window[0]:.1f} s left out)")
print(f"  before the restart: p50 {percentile(before, 50) * 1000:.0f} ms, "
      f"p99 {percentile(before, 99) * 1000:.0f} ms over {len(before)}; after it: "
      f"p50 {percentile(after, 50) * 1000:.0f} ms, p99 {percentile(after, 99) * 1000:.0f} ms "
      f"over {len(after)}")
if os.environ.get("TQ3_BENCH_SERIES"):  # latency per 2 s of sending, to see where it grows
    first = min(sent.values())
    slots = {}
    for key, when in sent.items():
        if key in readable:
            slots.setdefault(int((when - first) / 2), []).append(readable[key] - when)
    for slot in sorted(slots):
        values = sorted(slots[slot])
        print(f"  sent at {slot * 2:3d} s: p50 {percentile(values, 50) * 1000:6.0f} ms, "
              f"p99 {percentile(values, 99) * 1000:6.0f} ms")
    print(f"  restart from {restart_window[0] - first:.1f} s to {restart_window[1] - first:.1f} s")
print(f"peak RSS per writer: median {percentile(sorted(peaks), 50):.1f} MB, "
      f"max {max(peaks):.1f} MB")
print(f"connections:        peak {peak_connections} client connections")
ok = (archived == distinct_sent and receptions == len(sent) and failed == 0)
print("every frame once, every reception kept" if ok else "FRAMES OR RECEPTIONS MISSING")
sys.exit(0 if ok else 1)
