Dim a(3)
ReDim Preserve a(5)
For Each v In a : s = s & v : Next
Select Case 3
Case 1 To 4: t = 1
Case Else: t = 2
End Select