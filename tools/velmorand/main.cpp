#include <cstdio>

int main() {
    std::puts("Velmorand 0.1.0: on-device dictation. The engine's subsystems are being built;");
    std::puts("this program reports what exists so far.");
    return 0;
}
