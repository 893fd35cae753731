#!/usr/bin/env python3
"""Runs one QtTest suite with its test functions in a shuffled order, in one process.

    runsuite.py [--emulator <program>] <test executable> [QtTest options...]

The order comes from a seed that is printed first; MORVZARN_TEST_SEED=<seed> repeats it.
MORVZARN_TEST_ALONE=1 runs every function in a process of its own instead, so that a function
that passes only after others shows. --emulator runs the executable through another program
(wine, for the Windows build).
"""

import os
import random
import subprocess
import sys


def functions(executable):
    listed = subprocess.run([*executable, "-functions"], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True, check=False)
    if listed.returncode != 0:
        sys.stdout.write(listed.stdout)
        sys.exit(f"{executable[-1]} -functions failed with {listed.returncode}")
    names = [line.strip()[:-2] for line in listed.stdout.splitlines()
             if line.strip().endswith("()")]
    if not names:
        sys.exit(f"{executable[-1]} lists no test function")
    return names


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    arguments = sys.argv[1:]
    emulator = []
    if arguments[0] == "--emulator" and len(arguments) > 2:
        emulator, arguments = [arguments[1]], arguments[2:]
    executable, options = [*emulator, arguments[0]], arguments[1:]
    names = functions(executable)
    seed = os.environ.get("MORVZARN_TEST_SEED") or str(random.SystemRandom().randrange(1 << 32))
    random.Random(seed).shuffle(names)
    print(f"{os.path.basename(executable[-1])}: seed {seed} (MORVZARN_TEST_SEED={seed} repeats "
          f"this order)", flush=True)

    if os.environ.get("MORVZARN_TEST_ALONE") == "1":
        failed = [name for name in names
                  if subprocess.run([*executable, *options, name], check=False).returncode != 0]
        if failed:
            print("failed alone: " + " ".join(failed), flush=True)
        return 1 if failed else 0
    print("order: " + " ".join(names), flush=True)
    return subprocess.run([*executable, *options, *names], check=False).returncode


if __name__ == "__main__":
    sys.exit(main())
