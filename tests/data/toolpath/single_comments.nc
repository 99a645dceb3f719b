; Generated from line.svg
; mm mode
G21
; absolute positioning
G90
; spindle on
G0 Z5.0
M3 S12000
; Tool: 3.175mm, Cut Type: pocket
; Depth: from SVGmm, Depth/Pass: 1.0mm
; Path 1/2
G0 X0.000 Y0.000
G1 Z-1.000 F100
G1 X10.000 Y0.000 F800
G0 Z5.000
; Path 2/2
G0 X10.000 Y5.000
G1 Z-1.000 F100
G1 X0.000 Y5.000 F800
G0 Z5.000
G0 X0.000 Y10.000
G1 Z-1.000 F100
G1 X-2.500 Y10.000 Z-1.500 F800
G0 Z5.000
M5 ; spindle off
G0 X0 Y0 ; return to home
M30 ; program end
; Bounds: -2.500000 0.000000 10.000000 10.000000