#!/usr/bin/python3
"""The memo search as the user sees it: from a key pressed (XTest) to the
search popup's list repainted (X Damage events on the popup), on the real
program under its own Xvfb, at 100,000 memos.

usage: popup_keys.py TAVRI [--memos N] [--repeats R] [--corpus DIR] [--verbose]

Figures, per script (ASCII, Japanese, Cyrillic, accented Latin), with the
first key of each word also on its own:
  quiet   - nothing else touches the folder;
  writer  - another program writes one file a second into the folder
            (a new file renamed in, or a line appended in place, in turn);
  reopen  - Esc, then Ctrl+Shift+F again: to the popup mapped and its list
            painted, and the keys of a word typed at once after it.
Needs Debian's python3-xlib; run it with /usr/bin/python3. The memos are
written once into a temporary folder (or DIR, kept for the next run)."""

import argparse
import os
import random
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

from Xlib import X, XK, display as xdisplay
from Xlib.ext import damage, xtest

MEMO_MEAN = 450
NEWEST = 1_750_000_000
SPAN = 365 * 24 * 3600
SEED = 20
# Below the edit and the count: a damaged rectangle reaching past this is
# the list's (the cursor's blink and the count stay above).
LIST_TOP_PX = 90
KEY_GAP_S = 0.12
ANSWER_TIMEOUT_S = 2.0
QUIET_S = 2.0
IDLE_TICKS = 3  # a hundredth of a second each
LOAD_TIMEOUT_S = 60.0

WORDS = [
    ["meeting", "budget", "garden", "Tuesday", "invoice", "recipe", "travel", "Notes", "draft",
     "call", "Monday", "project", "ideas", "book", "coffee", "review", "plan", "list"],
    ["会議", "予算", "買い物", "リスト", "旅行", "メモ", "計画", "議事録", "東京", "週末",
     "料理", "本", "アイデア", "確認", "連絡", "が", "の", "と", "です", "ます"],
    ["Журнал", "встреча", "бюджет", "Москва", "план", "список", "книга", "кофе", "идея", "проект",
     "вторник", "заметки", "ёлка", "задача", "и", "в", "на"],
    ["Café", "réunion", "éléphant", "Crème", "brûlée", "Ärger", "Straße", "über", "naïve", "façade",
     "Été", "déjà", "señor", "mañana", "Übung", "garçon", "à", "où"],
]
QUERIES = [
    ("ASCII", "meeting budget"),
    ("Japanese", "会議 予算"),
    ("Cyrillic", "встреча бюджет"),
    ("accented", "réunion crème"),
]


def write_corpus(folder, count):
    rng = random.Random(SEED)
    os.makedirs(folder, exist_ok=True)
    done = os.path.join(folder, ".complete")
    if os.path.exists(done):
        return
    for i in range(count):
        main = WORDS[rng.randrange(4)]
        size = rng.randint(MEMO_MEAN // 4, MEMO_MEAN * 7 // 4)
        title = rng.choice(main) + " " + rng.choice(main)
        parts = [title, "\n"]
        length = len(title.encode()) + 1
        while length < size:
            line = " ".join(rng.choice(WORDS[rng.randrange(4)] if rng.randrange(10) == 0 else main)
                            for _ in range(rng.randint(4, 12)))
            parts.append(line + "\n")
            length += len(line.encode()) + 1
        data = "".join(parts).encode()
        name = f"2025-{1 + i % 12:02d}-{1 + i % 28:02d}_{title} {i}.txt"
        fd = os.open(os.path.join(folder, name), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        os.write(fd, data)
        when = (NEWEST - rng.randrange(SPAN)) * 1_000_000_000
        os.utime(fd, ns=(when, when))
        os.close(fd)
    open(done, "w").close()


WRITER = r"""
import os, sys, time
folder = sys.argv[1]
names = sorted(n for n in os.listdir(folder) if n.endswith('.txt'))[:1000]
i = 0
while True:
    if i % 2 == 0:
        tmp = os.path.join(folder, '.sync-%d.tmp' % i)
        with open(tmp, 'w') as f:
            f.write('synced note %d\nmeeting budget встреча 会議 réunion\n' % i)
        os.rename(tmp, os.path.join(folder, '2026-12-18_synced %d.txt' % i))
    else:
        with open(os.path.join(folder, names[i % len(names)]), 'a') as f:
            f.write('appended line %d\n' % i)
    i += 1
    time.sleep(1.0)
"""


def percentile(values, share):
    ordered = sorted(values)
    k = max(0, min(len(ordered) - 1, int(round(share * len(ordered) + 0.5)) - 1))
    return ordered[k]


def summary(values):
    if not values:
        return "no samples"
    over = sum(1 for v in values if v > 16.0)
    return (f"median {statistics.median(values):6.1f}  p90 {percentile(values, 0.9):6.1f}  "
            f"p99 {percentile(values, 0.99):6.1f}  max {max(values):6.1f} ms  "
            f"n={len(values)}  >16 ms: {over}")


class Screen:
    def __init__(self, verbose):
        self.verbose = verbose
        self.server = subprocess.Popen(
            ["Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        number = self.server.stdout.readline().decode().strip()
        self.name = ":" + number
        self.d = xdisplay.Display(self.name)
        self.root = self.d.screen().root
        self.root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.d.damage_query_version()
        self.damage_base = self.d.extension_event.DamageNotify
        self.popup = None
        self.damage = None
        self.codes = {}
        self.d.sync()

    def close(self):
        self.server.terminate()
        self.server.wait()

    # ---- keys
    def map_chars(self, chars):
        """Gives every non-ASCII character a keycode of its own, once."""
        first = self.d.display.info.min_keycode
        count = self.d.display.info.max_keycode - first + 1
        table = self.d.get_keyboard_mapping(first, count)
        free = [first + i for i, syms in enumerate(table) if not any(syms)]
        for ch in sorted(set(chars)):
            if ord(ch) < 0x80 or ch in self.codes:
                continue
            code = free.pop(0)
            sym = ord(ch) if ord(ch) < 0x100 else 0x01000000 | ord(ch)
            self.d.change_keyboard_mapping(code, [(sym, sym)])
            self.codes[ch] = code
        self.d.sync()
        time.sleep(1.0)
        self.drain()

    def code(self, name_or_char):
        if name_or_char in self.codes:
            return self.codes[name_or_char]
        sym = XK.string_to_keysym(name_or_char)
        if sym == 0:
            sym = ord(name_or_char)
        return self.d.keysym_to_keycode(sym)

    def press(self, key, mods=()):
        """Presses and releases `key`; returns the time it was pressed."""
        for m in mods:
            xtest.fake_input(self.d, X.KeyPress, self.code(m))
        code = self.code(key)
        t0 = time.monotonic()
        xtest.fake_input(self.d, X.KeyPress, code)
        self.d.flush()
        xtest.fake_input(self.d, X.KeyRelease, code)
        for m in reversed(mods):
            xtest.fake_input(self.d, X.KeyRelease, self.code(m))
        self.d.flush()
        return t0

    # ---- events
    def events(self, until):
        """Yields (time, event) until `until` (monotonic)."""
        while True:
            while self.d.pending_events():
                yield time.monotonic(), self.d.next_event()
            left = until - time.monotonic()
            if left <= 0:
                return
            select.select([self.d.fileno()], [], [], left)

    def drain(self):
        for _ in self.events(time.monotonic()):
            pass

    def watch_popup(self, window):
        if self.popup is not None and self.popup.id == window.id:
            return
        self.popup = window
        self.damage = window.damage_create(damage.DamageReportRawRectangles)
        self.d.sync()

    def is_list_damage(self, e):
        return (e.type == self.damage_base and self.popup is not None
                and e.drawable.id == self.popup.id
                and e.area.y + e.area.height > LIST_TOP_PX)

    def wait_list(self, t0, timeout=ANSWER_TIMEOUT_S):
        """Milliseconds from t0 to the list's next repaint, or None."""
        for t, e in self.events(time.monotonic() + timeout):
            if self.is_list_damage(e):
                if self.verbose:
                    a = e.area
                    print(f"    damage {a.x},{a.y} {a.width}x{a.height} at {(t - t0) * 1000:.1f}")
                return (t - t0) * 1000
        return None

    def wait_quiet(self, quiet=QUIET_S, timeout=LOAD_TIMEOUT_S):
        """Waits until nothing but the edit's blinking cursor is repainted
        for `quiet` seconds."""
        end = time.monotonic() + timeout
        last = time.monotonic()
        while time.monotonic() < end:
            got = False
            for _t, e in self.events(min(end, last + quiet)):
                if e.type == self.damage_base and e.area.width > 12:
                    last = time.monotonic()
                    got = True
                    break
            if not got and time.monotonic() >= last + quiet:
                return True
        return False

    def wait_map(self, timeout, big=True):
        for t, e in self.events(time.monotonic() + timeout):
            if e.type == X.MapNotify and e.window.id != self.root.id:
                geo = e.window.get_geometry()
                if not big or geo.width >= 300:
                    return t, e.window
        return None, None


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def wait_idle(screen, pid, timeout=LOAD_TIMEOUT_S):
    """Waits until the program uses next to no processor for a second: every
    text is read (the list need not change as they are)."""
    end = time.monotonic() + timeout
    last = cpu_ticks(pid)
    while time.monotonic() < end:
        for _ in screen.events(time.monotonic() + 1.0):
            pass
        now = cpu_ticks(pid)
        if now - last <= IDLE_TICKS:
            return True
        last = now
    return False


def type_query(screen, query, samples, first_samples, gap=KEY_GAP_S):
    previous = " "
    for ch in query:
        t0 = screen.press(ch if ch != " " else "space")
        ms = screen.wait_list(t0)
        if ms is not None:
            samples.append(ms)
            if previous == " " and ch != " ":
                first_samples.append(ms)
        previous = ch
        left = t0 + gap - time.monotonic()
        if left > 0:
            for _ in screen.events(time.monotonic() + left):
                pass


def clear_query(screen):
    screen.press("a", ("Control_L",))
    screen.press("BackSpace")
    screen.wait_quiet(0.3, 5.0)


def main():
    args = argparse.ArgumentParser()
    args.add_argument("tavri")
    args.add_argument("--memos", type=int, default=100_000)
    args.add_argument("--repeats", type=int, default=4)
    args.add_argument("--corpus")
    args.add_argument("--verbose", action="store_true")
    opts = args.parse_args()

    home = tempfile.mkdtemp(prefix="popup-keys-")
    folder = os.path.join(home, "Documents", "tavri")
    if opts.corpus:
        corpus = os.path.join(opts.corpus, f"{opts.memos}-{MEMO_MEAN}-{SEED}")
        t = time.monotonic()
        write_corpus(corpus, opts.memos)
        os.makedirs(os.path.dirname(folder), exist_ok=True)
        # A copy the writer may change; hard links keep it quick.
        shutil.copytree(corpus, folder, copy_function=os.link)
    else:
        t = time.monotonic()
        write_corpus(folder, opts.memos)
    print(f"{opts.memos} memos ready in {time.monotonic() - t:.1f} s; "
          f"load {os.getloadavg()[0]:.2f}", flush=True)

    screen = Screen(opts.verbose)
    env = dict(os.environ, DISPLAY=screen.name, QT_QPA_PLATFORM="xcb", LC_ALL="C.UTF-8",
               HOME=home, XDG_CONFIG_HOME=home + "/config", XDG_DATA_HOME=home + "/data",
               XDG_CACHE_HOME=home + "/cache", XDG_RUNTIME_DIR=home + "/runtime")
    os.makedirs(home + "/runtime", mode=0o700, exist_ok=True)
    program = subprocess.Popen([opts.tavri], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, start_new_session=True)
    writer = None
    results = {}
    try:
        _t, window = screen.wait_map(30.0, big=False)
        if window is None:
            sys.exit("no window")
        time.sleep(1.0)
        screen.d.set_input_focus(window, X.RevertToParent, X.CurrentTime)
        screen.map_chars("".join(q for _n, q in QUERIES))

        t0 = screen.press("f", ("Control_L", "Shift_L"))
        t_map, popup = screen.wait_map(10.0)
        if popup is None:
            sys.exit("no popup")
        screen.watch_popup(popup)
        wait_idle(screen, program.pid)
        print(f"first open: mapped after {(t_map - t0) * 1000:.0f} ms, "
              f"idle after {time.monotonic() - t0 - 1.0:.1f} s", flush=True)

        for label in ("quiet", "writer"):
            if label == "writer":
                writer = subprocess.Popen([sys.executable, "-c", WRITER, folder])
                time.sleep(1.5)
            for script, query in QUERIES:
                samples, firsts = [], []
                for _ in range(opts.repeats):
                    type_query(screen, query, samples, firsts)
                    clear_query(screen)
                results[(label, script)] = (samples, firsts)
                print(f"{label:7s} {script:9s} all keys    {summary(samples)}", flush=True)
                print(f"{label:7s} {script:9s} word's first {summary(firsts)}", flush=True)

        reopen_map, reopen_list, after = [], [], []
        for r in range(opts.repeats):
            screen.press("Escape")
            screen.wait_quiet(0.5, 5.0)
            t0 = screen.press("f", ("Control_L", "Shift_L"))
            t_map, popup = screen.wait_map(5.0)
            if popup is None:
                continue
            screen.watch_popup(popup)
            reopen_map.append((t_map - t0) * 1000)
            ms = screen.wait_list(t0, 5.0)
            if ms is not None:
                reopen_list.append(ms)
            _script, query = QUERIES[r % len(QUERIES)]
            type_query(screen, query.split()[0], after, [], gap=0.05)
            clear_query(screen)
        print(f"reopen  to mapped         {summary(reopen_map)}")
        print(f"reopen  to list painted   {summary(reopen_list)}")
        print(f"reopen  keys typed at once {summary(after)}")
        print(f"load at the end {os.getloadavg()[0]:.2f}")
    finally:
        if writer:
            writer.terminate()
            writer.wait()
        os.killpg(program.pid, signal.SIGKILL)
        program.wait()
        screen.close()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
