# The drawing of the interrupt benchmarks: one closed path of `points` points
# that zigzags forth along y 60/140 and back along y 50/150, half a step apart,
# so every stroke crosses many others, cut as a pocket 2 mm deep. framed=1 adds
# a ring around the zigzag in the same path.
# Usage: awk -v points=N [-v framed=1] -f bench/self_crossing_zigzag.awk
BEGIN {
  half = int(points / 2)
  printf "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
  printf "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"200mm\" height=\"200mm\" viewBox=\"0 0 200 200\">\n"
  printf "  <path d=\"M"
  for (i = 0; i < 2 * half; ++i) {
    back = i >= half; k = back ? i - half : i
    if (back) { x = 190.0 - k * 180.0 / half - 90.0 / half; y = (k % 2) ? 150 : 50 }
    else { x = 10.0 + k * 180.0 / half; y = (k % 2) ? 140 : 60 }
    printf "%s%.2f,%d", (i ? " " : ""), x, y
  }
  printf "Z%s\">\n", (framed == 1 ? " M2,2 L198,2 L198,198 L2,198 Z" : "")
  printf "    <desc>{\"cutType\": \"pocket\", \"targetDepth\": 2}</desc>\n  </path>\n</svg>\n"
}
