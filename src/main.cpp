#include <iostream>

int main() {
    std::cout << "ormavex\n";
    return 0;
}
