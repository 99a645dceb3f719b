; Werkstück 20°
G0 X1 Y2
G1 X5 Y7 S100
