"""Runs the divisors benchmark driver the same way the tests run 32-bit
programs, prints a table and writes the ratio assembly time / C++ time.

usage: bench.py DRIVER RUN32_DIR JSON_OUT [VALUE [ROUNDS]]
"""

import json
import subprocess
import sys


def main(argv):
    if len(argv) not in (4, 5, 6):
        sys.exit(__doc__.strip())
    driver, run32_dir, json_out = argv[1:4]
    value = argv[4] if len(argv) > 4 else "2147483647"
    rounds = argv[5] if len(argv) > 5 else "3"
    sys.dont_write_bytecode = True  # no cache in the source tree
    sys.path.insert(0, run32_dir)
    import run32

    runner = run32.runner_name(driver)
    print(f"divisors bench: value {value}, best of {rounds} round(s), via {runner}")
    done = subprocess.run(run32.command_prefix(driver) + [driver, value, rounds],
                          capture_output=True, text=True, check=False)
    if done.returncode != 0:
        sys.exit(f"bench driver failed ({done.returncode}): {done.stderr.strip()}")

    seconds, results = {}, {}
    for line in done.stdout.splitlines():
        name, took, result = line.split()
        seconds[name] = float(took)
        results[name] = int(result)
    if len(set(results.values())) != 1:
        sys.exit(f"contenders disagree on the result: {results}")

    c_seconds = seconds.pop("c_loop")
    ratios = {name: took / c_seconds for name, took in seconds.items()}
    print(f"{'routine':<18}{'seconds':>10}{'vs C++':>9}")
    for name, took in seconds.items():
        print(f"{name:<18}{took:>10.3f}{ratios[name]:>9.3f}")
    print(f"{'C++ loop (-O2)':<18}{c_seconds:>10.3f}{1.0:>9.3f}")

    worst = max(ratios, key=ratios.get)
    report = {
        "divisors_ratio": round(ratios[worst], 4),
        "divisors_asm_seconds": round(seconds[worst], 4),
        "divisors_c_seconds": round(c_seconds, 4),
        "divisors_asm_routine": worst,
        "divisors_value": int(value),
        "divisors_runner": runner,
    }
    with open(json_out, "w", encoding="utf-8") as out:
        json.dump(report, out)
        out.write("\n")
    print(f"divisors_ratio {report['divisors_ratio']} ({worst}), written to {json_out}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
