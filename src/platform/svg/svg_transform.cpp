// Affine matrices of the document model and the SVG transform list.
#include "platform/svg/svg_document.h"

#include "platform/svg/svg_syntax.h"

#include <cctype>
#include <cmath>
#include <vector>

namespace ormavex::svg {

using syntax::deg2rad;
using syntax::Scanner;

// ---------------------------------------------------------------- Matrix

Matrix Matrix::rotate(double degrees) {
    double r = deg2rad(degrees);
    double cs = std::cos(r), sn = std::sin(r);
    return {cs, sn, -sn, cs, 0, 0};
}

// Only the x row changes: a point (x, y) goes to (x + y * tan, y).
Matrix Matrix::skew_x(double degrees) { return {1, 0, std::tan(deg2rad(degrees)), 1, 0, 0}; }
Matrix Matrix::skew_y(double degrees) { return {1, std::tan(deg2rad(degrees)), 0, 1, 0, 0}; }

// The product applies m first and this matrix second, so the order of the operands matters. With
// translate(10, 0) * scale(2, 2), a becomes 2 and e stays 10, which takes x = 1 to 12.
Matrix Matrix::operator*(const Matrix& m) const {
    return {a * m.a + c * m.b,       b * m.a + d * m.b,       a * m.c + c * m.d,
            b * m.c + d * m.d,       a * m.e + c * m.f + e,   b * m.e + d * m.f + f};
}

Matrix Matrix::parse(std::string_view text) {
    // An invalid transform list makes the whole attribute void (identity).
    Scanner sc(text);
    Matrix result;
    sc.skip_ws();
    while (!sc.at_end()) {
        std::string name;
        while (!sc.at_end() && std::isalpha(static_cast<unsigned char>(sc.peek()))) {
            name += sc.peek();
            sc.advance();
        }
        sc.skip_ws();
        if (name.empty() || sc.peek() != '(') return Matrix{};
        sc.advance();
        std::vector<double> args;
        sc.skip_ws();
        // At the end of the text peek() gives a null character, so an unclosed list enters the
        // loop, fails to read a number and returns identity.
        while (sc.peek() != ')') {
            double v;
            if (!sc.number(v)) return Matrix{};
            args.push_back(v);
            // No function takes more than six arguments, so a longer list is refused while it is
            // being read.
            if (args.size() > 6) return Matrix{};
            sc.skip_comma_ws();
        }
        sc.advance();  // ')'
        Matrix m;
        std::size_t n = args.size();
        if (name == "matrix" && n == 6) {
            m = {args[0], args[1], args[2], args[3], args[4], args[5]};
        } else if (name == "translate" && (n == 1 || n == 2)) {
            m = translate(args[0], n == 2 ? args[1] : 0.0);
        } else if (name == "scale" && (n == 1 || n == 2)) {
            m = scale(args[0], n == 2 ? args[1] : args[0]);
        } else if (name == "rotate" && (n == 1 || n == 3)) {
            m = rotate(args[0]);
            // The rightmost factor acts first: the centre moves to the origin, the rotation
            // happens there, and the centre moves back. The point (args[1], args[2]) therefore
            // stays where it is.
            if (n == 3) m = translate(args[1], args[2]) * m * translate(-args[1], -args[2]);
        } else if (name == "skewX" && n == 1) {
            m = skew_x(args[0]);
        } else if (name == "skewY" && n == 1) {
            m = skew_y(args[0]);
        } else {
            // Names are case-sensitive, and a known name with the wrong number of arguments ends
            // here too.
            return Matrix{};
        }
        // Multiplying on the right makes the function written last act on a point first.
        result = result * m;
        sc.skip_comma_ws();
    }
    return result;
}

}  // namespace ormavex::svg
