; The knot's skin: the vertex pushed out along its normal by vs_ctrl1 (c43.x, which the
; material keys on the beat), lit per vertex by the scene's first light (an omni light).
vs.1.1
mad r0, v3, c43.xxxx, v0
mov r0.w, v0.w
dp4 oPos.x, r0, c16
dp4 oPos.y, r0, c17
dp4 oPos.z, r0, c18
dp4 oPos.w, r0, c19
dp3 r1.x, v3, c0
dp3 r1.y, v3, c1
dp3 r1.z, v3, c2
dp4 r2.x, r0, c0
dp4 r2.y, r0, c1
dp4 r2.z, r0, c2
add r3, c29, -r2
dp3 r3.w, r3, r3
rsq r3.w, r3.w
mul r3, r3, r3.wwww
dp3 r4.x, r1, r3
mov r4.yw, c43.yyyw
lit r5, r4
mad oD0, c31, r5.yyyy, c41
mov oT0, v7
