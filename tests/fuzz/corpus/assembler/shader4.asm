ps.1.3
tex t0
texm3x3pad t1, t0_bx2
texm3x3pad t2, t0_bx2
texm3x3tex t3, t0_bx2
dp3_x2 r0, t3_bx2, v0_bx2
