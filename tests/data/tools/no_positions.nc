(setup only)
; Z-5 comment
   ; X1 indented comment
G21
G90
M3 S12000
(X10 Y10)
M5
