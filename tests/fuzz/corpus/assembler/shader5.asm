ps.1.4
def c0, 1, 0, 0, 1
texcrd r0.rgb, t0
texld r1, t1
phase
texld r2, r0
mul r0, r2, r1
cmp r0, r0, c0, -r0
