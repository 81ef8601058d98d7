ps.1.1
def c0, 0.5, 0.25, 1.0, 0.0
tex t0
texbem t1, t0
mad_sat r0, t1_bx2, c0, 1-v0
cnd r0, r0.a, t1, c0
