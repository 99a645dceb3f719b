; Generated from line.svg
; mm mode
G21
; absolute positioning
G90
; spindle on
G0 Z5.0
M3 S12000
; Tool: 6.0mm V-Bit (60.0deg, tip 0.1mm), Cut Type: onpath
; Depth: from SVGmm, Depth/Pass: 1.0mm
; Path 1/1
G0 X10.000 Y10.000
G1 Z-1.000 F100
G1 X60.000 Y10.000 F800
G0 Z5.000
G0 X10.000 Y10.000
G1 Z-1.500 F100
G1 X60.000 Y10.000 F800
G0 Z5.000
M5 ; spindle off
G0 X0 Y0 ; return to home
M30 ; program end
; Bounds: 0.000000 0.000000 60.000000 10.000000