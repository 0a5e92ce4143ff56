s = ""
For i = 0 To 5 : s = s & ChrB(65 + i) : Next
n = LenB(s) & AscB(MidB(s, 3, 1)) & InStrB(s, ChrB(68)) & StrComp(LeftB(s, 3), ChrB(65), 1)
t = RightB(s, 3) + "x" : u = (s = t) : v = Len(ChrB(1))
