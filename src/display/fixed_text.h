// Fixed-point text of a double, exactly as printf's "%[+]W.Pf" renders it, without printf.
#pragma once

// Writes at most cap - 1 characters and a terminator into out, like snprintf would.
// precision is 1 to 9; plus gives a sign to values that are not negative.
void fixed_text(char *out, int cap, double value, int width, int precision, bool plus);
