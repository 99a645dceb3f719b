; only comments
(and settings)
G21
G90
M3 S1000
