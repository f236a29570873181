#include <QtTest>

int RunCommPortTests(int argc, char **argv);
int RunPortNamesTests(int argc, char **argv);
int RunPortUseTests(int argc, char **argv);

int main(int argc, char **argv)
{
    int failed = 0;
    failed += RunCommPortTests(argc, argv);
    failed += RunPortNamesTests(argc, argv);
    failed += RunPortUseTests(argc, argv);
    return failed == 0 ? 0 : 1;
}
