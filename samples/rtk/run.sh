#!/bin/sh
# The main road on the sample pair: RINEX files -> raw file sets -> RTK baseline,
# printed with its difference from the simulator's exact baseline.
# Usage: samples/rtk/run.sh BUILD_DIR OUT_DIR
set -eu
build=${1:?usage: run.sh BUILD_DIR OUT_DIR}
out=${2:?usage: run.sh BUILD_DIR OUT_DIR}
here=$(cd "$(dirname "$0")" && pwd)

rm -rf "$out"
mkdir -p "$out/base" "$out/rover" "$out/work"
cp "$here/simb0080.23o" "$here/simb0080.23n" "$out/base/"
cp "$here/simr0080.23o" "$here/simr0080.23n" "$out/rover/"
"$build/tools/nepconv" --from rinex --to tavrune "$out/base/simb0080.23o"
"$build/tools/nepconv" --from rinex --to tavrune "$out/rover/simr0080.23o"

# The base at the simulator's exact antenna position; the rover sat still.
"$build/tools/neprtk" --ini "$build/ini" --work-dir "$out/work" \
  --base-xyz 4157177.06580187 671230.476590636 4774767.03105544 \
  "$out/base/Bsimb023.008" "$out/rover/Bsimr023.008" | tee "$out/solution.txt"

# Exact baseline: rover 4156857.1195929 673209.028774142 4774767.03105544 minus the base.
LC_ALL=C awk '
  { for (i = 1; i <= NF; ++i) { split($i, kv, "="); v[kv[1]] = kv[2] } }
  END {
    tx = 4156857.1195929 - 4157177.06580187; ty = 673209.028774142 - 671230.476590636; tz = 0
    d = sqrt((v["dx"] - tx)^2 + (v["dy"] - ty)^2 + (v["dz"] - tz)^2)
    printf "baseline %.4f %.4f %.4f m (%s); exact %.4f %.4f %.4f m; difference %.1f mm\n",
           v["dx"], v["dy"], v["dz"], v["fixed"] == 1 ? "fixed" : "not fixed", tx, ty, tz, d * 1000
    exit (d < 0.01 && v["fixed"] == 1) ? 0 : 1
  }' "$out/solution.txt"
