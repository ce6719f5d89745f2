#!/usr/bin/python3
"""Start-up time and memory of vexa-gui beside a bare WebKitGTK window.

Each program is started --runs times, alternating, every run in a private
world of its own: temporary home and XDG folders, its own D-Bus session bus
(vexa-gui is a single-instance GtkApplication, so a shared bus would turn the
second start into a hand-over to the first). A run measures the time from just
before the spawn to the "page-ready" line on standard error, then, after
--settle seconds, the proportional set size (PSS) of the program and all its
descendants (WebKitWebProcess, WebKitNetworkProcess, ...). In the first
--idle-runs runs of each program it then also adds up the CPU time that the
program and its descendants spend with the window open and nothing to do, over
two windows of --idle seconds: right after start-up (the web process is still
collecting the garbage of loading the page) and settled.

Needs an X display; see bench/README.md. Standard library only.
"""

import argparse
import collections
import os
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from dataclasses import dataclass, field
from pathlib import Path

TARGET_RATIO = 1.3
# Memory is judged more tightly than the start-up time.
PSS_TARGET_RATIO = 1.25
# The open window with nothing to do should cost no more CPU than the bare one;
# a little allowance covers the jitter of a few clock ticks.
IDLE_TARGET_RATIO = 1.1
# A few clock ticks (10 ms each) of jitter on near-zero figures.
IDLE_ALLOWANCE_MS = 30
# Right after start-up the web process still collects the garbage of loading a
# real page, which the bare window's empty page hardly has.
STARTUP_IDLE_TARGET_RATIO = 2.0
READY_LINE = "page-ready"
MAIN_PROCESS = "(main process)"

# Variables of the calling session that would tie a run to the outside world.
DROPPED_VARIABLES = ("DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY", "SESSION_MANAGER", "AT_SPI_BUS_ADDRESS")


class RunFailed(Exception):
    """One run did not produce a measurement."""


@dataclass(frozen=True)
class Program:
    label: str
    binary: Path


@dataclass
class Sample:
    ready_ms: float
    pss_kib: int
    # Private pages only: unlike PSS, not lowered when other processes on the
    # machine map the same libraries.
    uss_kib: int
    pss_by_process: dict[str, int]
    # The session bus and the services it activated (the accessibility bus...):
    # not descendants of the program, so reported apart from the total.
    bus_side_kib: int
    bus_side_by_process: dict[str, int]
    # CPU milliseconds of the program and its descendants over the two idle
    # windows (after start-up, settled), when measured; in total and by process.
    idle_windows: list[tuple[float, dict[str, float]]] = field(default_factory=list)


@dataclass
class Results:
    program: Program
    samples: list[Sample] = field(default_factory=list)
    failures: list[str] = field(default_factory=list)


# --- /proc ------------------------------------------------------------------


def read_processes() -> dict[int, int]:
    """Every live process id with its parent's id."""
    parents = {}
    for entry in os.scandir("/proc"):
        if not entry.name.isdigit():
            continue
        try:
            stat = Path(entry.path, "stat").read_text()
        except OSError:
            continue
        # The command name may hold blanks and parentheses: split after the last ")".
        fields = stat.rpartition(")")[2].split()
        parents[int(entry.name)] = int(fields[1])
    return parents


def descendants(root: int, parents: dict[int, int]) -> list[int]:
    children = collections.defaultdict(list)
    for pid, ppid in parents.items():
        children[ppid].append(pid)
    found, pending = [], [root]
    while pending:
        for child in children[pending.pop()]:
            found.append(child)
            pending.append(child)
    return found


def memory_kib(pid: int) -> tuple[int, int] | None:
    """PSS and USS of one process, from its smaps_rollup."""
    fields = {}
    try:
        with open(f"/proc/{pid}/smaps_rollup") as rollup:
            for line in rollup:
                name, _, rest = line.partition(":")
                if name in ("Pss", "Private_Clean", "Private_Dirty"):
                    fields[name] = int(rest.split()[0])
    except OSError:
        return None
    if "Pss" not in fields:  # a zombie has no mappings left
        return None
    return fields["Pss"], fields.get("Private_Clean", 0) + fields.get("Private_Dirty", 0)


CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def cpu_ticks(pid: int) -> int | None:
    """User plus system time of one live process, in clock ticks."""
    try:
        stat = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return None
    fields = stat.rpartition(")")[2].split()
    return int(fields[11]) + int(fields[12])


def tree_cpu_ticks(root: int) -> dict[int, int]:
    ticks = {}
    for pid in [root] + descendants(root, read_processes()):
        value = cpu_ticks(pid)
        if value is not None:
            ticks[pid] = value
    return ticks


# The web view's own helpers; any other descendant is start-up work (the tool
# version probes: yt-dlp is a Python program) that idle must not count.
WEBKIT_HELPERS = ("WebKitWebProcess", "WebKitNetworkProcess")


def wait_for_start_up_children(root: int, timeout: float) -> None:
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        others = [pid for pid in descendants(root, read_processes()) if process_name(pid) not in WEBKIT_HELPERS]
        if not others:
            return
        time.sleep(0.1)


def idle_cpu_ms(root: int, seconds: float) -> list[tuple[float, dict[str, float]]]:
    """CPU time the tree spends over two windows of `seconds` one after the
    other: right after start-up, then settled. Each in total and by process
    name; a process that appears meanwhile counts from zero."""
    wait_for_start_up_children(root, 30)
    windows = []
    before = tree_cpu_ticks(root)
    for _ in range(2):
        time.sleep(seconds)
        after = tree_cpu_ticks(root)
        by_name: collections.Counter[str] = collections.Counter()
        for pid, value in after.items():
            name = MAIN_PROCESS if pid == root else process_name(pid)
            by_name[name] += (value - before.get(pid, 0)) * 1000 / CLOCK_TICKS
        windows.append((sum(by_name.values()), dict(by_name)))
        before = after
    return windows


def process_name(pid: int) -> str:
    # The command line gives the full name; comm is cut at 15 characters.
    try:
        argv0 = Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0", 1)[0]
        if argv0:
            return os.path.basename(argv0.decode(errors="replace"))
        return Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return "?"


def processes_with_variable(assignment: bytes) -> list[int]:
    """Processes whose environment holds exactly this NAME=value."""
    found = []
    for entry in os.scandir("/proc"):
        if not entry.name.isdigit():
            continue
        try:
            environment = Path(entry.path, "environ").read_bytes()
        except OSError:
            continue
        if assignment in environment.split(b"\0"):
            found.append(int(entry.name))
    return found


def measure(pids: list[int], main_pid: int) -> tuple[int, int, dict[str, int]]:
    """Total PSS, total USS and PSS per process name of these processes."""
    total_pss, total_uss, by_process = 0, 0, collections.Counter()
    for pid in pids:
        sizes = memory_kib(pid)
        if sizes is None:
            continue
        total_pss += sizes[0]
        total_uss += sizes[1]
        by_process[MAIN_PROCESS if pid == main_pid else process_name(pid)] += sizes[0]
    return total_pss, total_uss, dict(by_process)


def kill_quietly(pid: int) -> None:
    try:
        os.kill(pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass


# --- one run ----------------------------------------------------------------


class StderrWatch(threading.Thread):
    """Notes when the ready line arrives and keeps draining the pipe after it."""

    def __init__(self, stream):
        super().__init__(daemon=True)
        self.stream = stream
        self.ready_at: float | None = None
        self.tail: collections.deque[str] = collections.deque(maxlen=15)
        self.settled = threading.Event()

    def run(self) -> None:
        for raw in self.stream:
            now = time.monotonic()
            line = raw.decode(errors="replace").rstrip("\n")
            if self.ready_at is None and line.strip() == READY_LINE:
                self.ready_at = now
                self.settled.set()
            else:
                self.tail.append(line)
        self.settled.set()  # end of file: every writer has gone

    def wait_ready(self, timeout: float) -> float | None:
        self.settled.wait(timeout)
        return self.ready_at


class World:
    """A private home, XDG folders and session bus; removed with all it started."""

    def __init__(self, base_environment: dict[str, str]):
        self.root = Path(tempfile.mkdtemp(prefix="vexa-bench-"))
        self.bus: subprocess.Popen | None = None
        self.environment = {k: v for k, v in base_environment.items() if k not in DROPPED_VARIABLES}
        folders = {
            "HOME": "home",
            "XDG_DATA_HOME": "data",
            "XDG_CONFIG_HOME": "config",
            "XDG_CACHE_HOME": "cache",
            "XDG_STATE_HOME": "state",
            "XDG_RUNTIME_DIR": "runtime",
            "TMPDIR": "tmp",
        }
        for variable, name in folders.items():
            path = self.root / name
            path.mkdir(mode=0o700)
            self.environment[variable] = str(path)
        self.environment.update(NO_AT_BRIDGE="1", GDK_BACKEND="x11", VEXA_REPORT_READY="1")
        # Everything this world starts inherits this, the session bus's services included.
        self.marker = f"XDG_RUNTIME_DIR={self.environment['XDG_RUNTIME_DIR']}".encode()

    def __enter__(self) -> "World":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def start_bus(self, timeout: float = 10.0) -> None:
        self.bus = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--print-address=1"],
            env=self.environment, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL, start_new_session=True)
        ready, _, _ = select.select([self.bus.stdout], [], [], timeout)
        address = self.bus.stdout.readline().decode().strip() if ready else ""
        if not address:
            raise RunFailed("dbus-daemon printed no address")
        self.environment["DBUS_SESSION_BUS_ADDRESS"] = address

    def members(self) -> list[int]:
        return processes_with_variable(self.marker)

    def close(self) -> None:
        if self.bus is not None:
            kill_quietly(self.bus.pid)
            self.bus.wait()
        # Services the bus activated were re-parented away from us; find them by environment.
        deadline = time.monotonic() + 5
        while (left := self.members()) and time.monotonic() < deadline:
            for pid in left:
                kill_quietly(pid)
            time.sleep(0.05)
        shutil.rmtree(self.root, ignore_errors=True)


def describe_exit(status: int) -> str:
    if status < 0:
        return f"was killed by {signal.Signals(-status).name}"
    return f"exited with status {status}"


def last_lines(watch: StderrWatch) -> str:
    return "".join(f"\n    {line}" for line in watch.tail) if watch.tail else " (nothing on standard error)"


def stop_program(process: subprocess.Popen) -> None:
    tree = [process.pid] + descendants(process.pid, read_processes())
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    for pid in tree:  # in case one left the process group
        kill_quietly(pid)
    process.wait()


def run_once(program: Program, options: argparse.Namespace, measure_idle: bool) -> Sample:
    with World(dict(os.environ)) as world:
        world.start_bus()
        started = time.monotonic()
        process = subprocess.Popen(
            [str(program.binary)], env=world.environment, cwd=world.environment["HOME"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
            start_new_session=True)
        watch = StderrWatch(process.stderr)
        watch.start()
        try:
            ready_at = watch.wait_ready(options.timeout)
            if ready_at is None:
                status = process.poll()
                why = describe_exit(status) if status is not None else f"no {READY_LINE} in {options.timeout:g} s"
                raise RunFailed(why + last_lines(watch))
            time.sleep(options.settle)
            if process.poll() is not None:
                raise RunFailed(f"{describe_exit(process.returncode)} after {READY_LINE}" + last_lines(watch))
            tree = [process.pid] + descendants(process.pid, read_processes())
            total, private, by_process = measure(tree, process.pid)
            bus_side = [pid for pid in world.members() if pid not in tree]
            bus_total, _, bus_by_process = measure(bus_side, -1)
            idle_windows = idle_cpu_ms(process.pid, options.idle) if measure_idle else []
            if process.poll() is not None:
                raise RunFailed(f"{describe_exit(process.returncode)} while idle" + last_lines(watch))
        finally:
            stop_program(process)
            watch.join(timeout=2)
            process.stderr.close()
    return Sample((ready_at - started) * 1000, total, private, by_process, bus_total, bus_by_process, idle_windows)


# --- report -----------------------------------------------------------------


def mib(kib: float) -> float:
    return kib / 1024


def ratio_cell(ours: float, bare: float, target: float | None) -> str:
    ratio = ours / bare if bare else float("inf")
    verdict = ("PASS" if ratio <= target else "OVER") if target else ""
    return f"{ratio:7.2f}x  {verdict}"


def print_report(ours: Results, bare: Results, options: argparse.Namespace) -> None:
    a, b = ours.samples, bare.samples
    name_a, name_b = ours.program.label, bare.program.label
    rows = [
        ("launch -> page-ready, median", "ms", statistics.median(s.ready_ms for s in a),
         statistics.median(s.ready_ms for s in b), TARGET_RATIO),
        ("launch -> page-ready, min", "ms", min(s.ready_ms for s in a), min(s.ready_ms for s in b), None),
        ("total PSS, median", "MiB", mib(statistics.median(s.pss_kib for s in a)),
         mib(statistics.median(s.pss_kib for s in b)), PSS_TARGET_RATIO),
        ("total private (USS), median", "MiB", mib(statistics.median(s.uss_kib for s in a)),
         mib(statistics.median(s.uss_kib for s in b)), None),
    ]
    print()
    print(f"{len(a)} + {len(b)} runs, settle {options.settle:g} s; "
          f"target: ours/bare <= {TARGET_RATIO:.2f}x (start-up), {PSS_TARGET_RATIO:.2f}x (PSS) on the medians")
    for results in (ours, bare):
        if results.failures:
            print(f"{results.program.label}: {len(results.failures)} of {options.runs} runs failed "
                  "(left out; see above)")
    print(f"{'':30} {name_a:>14} {name_b:>14}  {'ours/bare':>9}")
    for title, unit, value_a, value_b, target in rows:
        decimals = 0 if unit == "ms" else 1
        print(f"{title:30} {value_a:>10.{decimals}f} {unit:3} {value_b:>10.{decimals}f} {unit:3}  "
              f"{ratio_cell(value_a, value_b, target)}")

    idle_a = [s.idle_windows for s in a if s.idle_windows]
    idle_b = [s.idle_windows for s in b if s.idle_windows]
    if idle_a and idle_b:
        print(f"{'':30} {len(idle_a)} + {len(idle_b)} runs with idle CPU, two windows of {options.idle:g} s each")
        for index, title in enumerate(("idle CPU after start-up", "idle CPU settled")):
            value_a = statistics.median(w[index][0] for w in idle_a)
            value_b = statistics.median(w[index][0] for w in idle_b)
            # The first window still holds the web process's garbage
            # collection after loading the page: it gets a wider target.
            target = STARTUP_IDLE_TARGET_RATIO if index == 0 else IDLE_TARGET_RATIO
            verdict = "PASS" if value_a <= value_b * target + IDLE_ALLOWANCE_MS else "OVER"
            ratio = value_a / value_b if value_b else float("inf")
            print(f"{title + ', median':30} {value_a:>10.0f} ms  {value_b:>10.0f} ms   {ratio:7.2f}x  {verdict}")
        for index, title in enumerate(("after start-up", "settled")):
            print(f"idle CPU {title}, by process (ms)")
            print_breakdown([w[index][1] for w in idle_a], [w[index][1] for w in idle_b], unit="ms", scale=1)

    print()
    print(f"PSS by process, median MiB     {name_a:>14} {name_b:>14}")
    print_breakdown([s.pss_by_process for s in a], [s.pss_by_process for s in b])
    print("outside the total: session bus and the services it activated")
    print_breakdown([s.bus_side_by_process for s in a], [s.bus_side_by_process for s in b])


def print_breakdown(a: list[dict], b: list[dict], unit: str = "MiB", scale: float = 1 / 1024) -> None:
    names = sorted({name for sample in a + b for name in sample}, key=lambda n: (n != MAIN_PROCESS, n))
    for name in names:
        value_a = statistics.median(sample.get(name, 0) for sample in a) * scale
        value_b = statistics.median(sample.get(name, 0) for sample in b) * scale
        print(f"  {name:28} {value_a:>10.1f} {unit:3} {value_b:>10.1f} {unit:3}")


# --- main -------------------------------------------------------------------


def default_build_dir() -> Path:
    configured = os.environ.get("VEXA_BUILD_DIR")
    return Path(configured) if configured else Path(__file__).resolve().parent.parent / "build"


def find_binary(build_dir: Path, candidates: list[str]) -> Path:
    for candidate in candidates:
        path = build_dir / candidate
        if os.access(path, os.X_OK):
            return path
    sys.exit(f"startup.py: none of {', '.join(candidates)} in {build_dir}; build them first "
             f"(ninja -C {build_dir} vexa-gui bare_window)")


def parse_options() -> argparse.Namespace:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=10, help="measured runs of each program (default 10)")
    parser.add_argument("--warmup", type=int, default=1, help="unmeasured runs of each first (default 1)")
    parser.add_argument("--settle", type=float, default=1.0,
                        help="seconds from page-ready to the PSS reading (default 1)")
    parser.add_argument("--timeout", type=float, default=60.0, help="seconds to wait for page-ready (default 60)")
    parser.add_argument("--idle", type=float, default=30.0,
                        help="length of each of the two idle CPU windows after the PSS reading (default 30)")
    parser.add_argument("--idle-runs", type=int, default=2,
                        help="measured runs of each program that also measure idle CPU (default 2; 0: none)")
    parser.add_argument("--build-dir", type=Path, default=default_build_dir(),
                        help="build directory (default $VEXA_BUILD_DIR, else <repo>/build)")
    parser.add_argument("--verbose", action="store_true", help="print every run")
    options = parser.parse_args()
    if options.runs < 1:
        parser.error("--runs must be at least 1")
    return options


def main() -> int:
    options = parse_options()
    if not os.environ.get("DISPLAY"):
        sys.exit("startup.py: no X display; run it as bench/run.sh, or: "
                 'xvfb-run -a -s "-screen 0 1600x1000x24" /usr/bin/python3 bench/startup.py')
    if shutil.which("dbus-daemon") is None:
        sys.exit("startup.py: dbus-daemon not found (apt-get install dbus)")
    ours = Results(Program("vexa-gui", find_binary(options.build_dir, ["vexa-gui"])))
    bare = Results(Program("bare_window", find_binary(options.build_dir, ["bench/bare_window", "bare_window"])))
    for results in (ours, bare):
        binary = results.program.binary
        built = time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(binary.stat().st_mtime))
        print(f"{results.program.label}: {binary} (built {built})")
    print("load average before: {:.2f} {:.2f} {:.2f}".format(*os.getloadavg()))

    for round_number in range(options.warmup + options.runs):
        measured = round_number >= options.warmup
        measure_idle = measured and round_number - options.warmup < options.idle_runs
        # Swap the order every round so neither program always runs right after the other.
        order = (ours, bare) if round_number % 2 == 0 else (bare, ours)
        for results in order:
            try:
                sample = run_once(results.program, options, measure_idle)
            except RunFailed as failure:
                print(f"  {results.program.label}: run failed: {failure}", file=sys.stderr)
                if measured:
                    results.failures.append(str(failure))
                continue
            if measured:
                results.samples.append(sample)
            if options.verbose:
                kind = "run" if measured else "warm-up"
                idle = "".join(f"  {w[0]:5.0f}" for w in sample.idle_windows)
                idle = f"  idle CPU ms:{idle}" if idle else ""
                print(f"  {kind:7} {results.program.label:12} {sample.ready_ms:7.0f} ms  "
                      f"{mib(sample.pss_kib):7.1f} MiB PSS{idle}")

    if not ours.samples or not bare.samples:
        print("startup.py: no measurement for at least one program", file=sys.stderr)
        return 1
    print_report(ours, bare, options)
    return 0


if __name__ == "__main__":
    sys.exit(main())
