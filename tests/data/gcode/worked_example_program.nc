; Example
; mm mode
G21
; absolute positioning
G90
; spindle on
G0 Z5.0
M3 S12000
G0 X0.000 Y0.000
G1 Z-1.000 F100
G1 X10.000 Y0.000 F800
G1 X10.000 Y5.000 Z-1.500
G0 Z5.000
G0 X20.000 Y5.000
G1 Z-2.000 F100
G1 X30.000 Y5.000 F800
G0 Z5.000
M5 ; spindle off
G0 X0 Y0 ; return to home
M30 ; program end
; Bounds: 0.000000 0.000000 30.000000 5.000000