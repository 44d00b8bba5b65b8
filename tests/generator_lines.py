"""The benchmark's log generators write their logcat lines as the platform's formatter does.

  generator_lines.py FORMATS GEN_LOG GEN_LAB

FORMATS is the logcat_formats program (tests/logcat_formats.cpp): written again as threadtime
through liblog's formatter, the threadtime lines of a gen_log log and of a gen_lab report's text
must come back byte for byte. Prints the first line that differs, with its number, and exits 1.
"""
import os
import re
import subprocess
import sys
import tempfile
import zipfile

THREADTIME = re.compile(rb"^\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} ")
LINES = 600  # of each text: enough for five-digit ids and gen_log's short tags


def check(formats, name, text, tmp):
    lines = [line for line in text.splitlines(keepends=True) if THREADTIME.match(line)][:LINES]
    if not lines:
        return f"{name}: no threadtime line to check"
    log = os.path.join(tmp, "in.log")
    out = os.path.join(tmp, "out")
    os.makedirs(out, exist_ok=True)
    with open(log, "wb") as f:
        f.writelines(lines)
    subprocess.run([formats, log, out], check=True)
    with open(os.path.join(out, "threadtime.log"), "rb") as f:
        again = f.read().splitlines(keepends=True)
    for number, (ours, platform) in enumerate(zip(lines, again), 1):
        if ours != platform:
            return f"{name}: threadtime line {number}:\n  ours:     {ours!r}\n  platform: {platform!r}"
    if len(lines) != len(again):
        return f"{name}: {len(lines)} lines written again as {len(again)}"
    print(f"{name}: {len(lines)} lines as the formatter writes them")
    return None


def main():
    formats, gen_log, gen_lab = sys.argv[1:4]
    problems = []
    with tempfile.TemporaryDirectory() as tmp:
        log = os.path.join(tmp, "gen.log")
        subprocess.run([gen_log, "1", log], check=True)
        with open(log, "rb") as f:
            problems.append(check(formats, "gen_log", f.read(), os.path.join(tmp, "a")))
        lab = os.path.join(tmp, "lab")
        subprocess.run([gen_lab, "2024", "4", lab], check=True, stdout=subprocess.DEVNULL)
        for report in sorted(os.listdir(lab)):
            try:
                with zipfile.ZipFile(os.path.join(lab, report)) as z:
                    text = z.read("main_entry.txt")
                    text = z.read(text.decode().strip())
            except (zipfile.BadZipFile, KeyError):
                continue  # the reports that are not a bugreport zip on purpose
            problems.append(check(formats, f"gen_lab {report}", text, os.path.join(tmp, report)))
    problems = [p for p in problems if p]
    for p in problems:
        print(p, file=sys.stderr)
    sys.exit(1 if problems else 0)


main()
