ps.1.1
tex t0
tex t1
mul r0, t0, v0
lrp r0.rgb, v1.a, r0, t1
+mov r0.a, t0.a
