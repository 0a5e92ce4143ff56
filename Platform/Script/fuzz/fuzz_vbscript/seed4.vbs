On Error Resume Next
x = 1 / 0
Do While i < 10 : i = i + 1 : Loop
y = Split("a,b", ",")(1)