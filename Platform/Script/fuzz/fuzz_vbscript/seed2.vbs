Function F(n)
  If n > 0 Then F = n * F(n - 1) Else F = 1
End Function
r = F(5) & Mid("abc", 2)