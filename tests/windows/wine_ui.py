#!/usr/bin/env python3
"""Drives a Kelmora window under wine through its interface inspector (a named pipe, read by inspect-pipe.exe)
and real pointer events from xdotool.

    wine_ui.py PIPE wait NAME|~TEXT [SECONDS]   prints the item's text once an item of that object name (or whose
                                                text holds TEXT) is visible; exit 1 when none appears in time
    wine_ui.py PIPE gone NAME|~TEXT [SECONDS]   exit 0 once no such item is visible
    wine_ui.py PIPE click NAME|~TEXT [SECONDS]  waits for the item, then clicks its middle
    wine_ui.py PIPE rightclick NAME|~TEXT [SECONDS]   the same with the right button
    wine_ui.py PIPE rect NAME|~TEXT [SECONDS]   prints the item's screen rectangle as WIDTHxHEIGHT+X+Y
    wine_ui.py PIPE dump                        prints the visible items
"""
import json
import os
import subprocess
import sys
import time

HERE = os.environ.get("KELMORA_INSPECT_EXE", "")


def snapshot(pipe):
    try:
        out = subprocess.run(["wine", HERE, pipe], capture_output=True, timeout=20).stdout
        return json.loads(out.decode("utf-8"))
    except (subprocess.TimeoutExpired, ValueError):
        return None


def items(pipe):
    shot = snapshot(pipe)
    if not shot:
        return []
    return [item for window in shot["windows"] if window.get("visible") for item in window["items"]]


def find(pipe, key):
    for item in items(pipe):
        if key.startswith("~"):
            if key[1:] in item.get("text", ""):
                return item
        elif item.get("name") == key:
            return item
    return None


def wait(pipe, key, seconds):
    end = time.time() + seconds
    while time.time() < end:
        item = find(pipe, key)
        if item:
            return item
        time.sleep(0.3)
    return None


def main():
    pipe, command = sys.argv[1], sys.argv[2]
    if command == "dump":
        for item in items(pipe):
            print(json.dumps(item, ensure_ascii=False))
        return 0
    key = sys.argv[3]
    seconds = float(sys.argv[4]) if len(sys.argv) > 4 else 30
    if command == "gone":
        end = time.time() + seconds
        while time.time() < end:
            if snapshot(pipe) is not None and not find(pipe, key):
                return 0
            time.sleep(0.3)
        return 1
    item = wait(pipe, key, seconds)
    if not item:
        return 1
    rect = item["rect"]
    if command in ("click", "rightclick"):
        x, y = rect["x"] + rect["width"] // 2, rect["y"] + rect["height"] // 2
        button = "1" if command == "click" else "3"
        subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", button], check=True)
    if command == "rect":
        print(f"{rect['width']}x{rect['height']}+{rect['x']}+{rect['y']}")
        return 0
    print(item.get("text", ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
