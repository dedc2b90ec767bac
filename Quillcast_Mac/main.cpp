// Entry point of the menu-bar application.
#include <cstdio>

int main(int, char**) {
    std::fprintf(stderr, "[Quillcast] the application shell is not built yet\n");
    return 0;
}
