vs.1.1
mov a0.x, v1.x
m4x4 oPos, v0, c[a0.x + 4]
dp3 r0.x, v3, c12
max r0.x, r0.x, c13.x
mul oD0, r0.x, c14
rcp r1.w, v0.w
exp r2, r1.w
log r3, r2.x
slt r4, v0, c1
mad oT0, v7, c15.xyzw, -c16
mov oFog, -r0.x
