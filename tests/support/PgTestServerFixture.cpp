// The ctest run's PostgreSQL server (the fixture kq_pg_server in tests/CMakeLists.txt):
//   kq_pg_test_server start   starts it and writes PgTestServer::runFile()
//   kq_pg_test_server stop    stops it and removes its folder and the file
#include "support/PgTestServer.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "start") == 0) {
        QString why;
        const bool started = kq::test::PgTestServer::startForRun(&why);
        std::fprintf(started ? stdout : stderr, "%s\n", why.toLocal8Bit().constData());
        return started ? 0 : 1;
    }
    if (argc == 2 && std::strcmp(argv[1], "stop") == 0) {
        kq::test::PgTestServer::stopForRun();
        return 0;
    }
    std::fprintf(stderr, "usage: kq_pg_test_server start|stop\n");
    return 2;
}
