#pragma once
// A loopback port for a test to point a client at where nothing listens.
namespace zov::test {

// Binds 127.0.0.1 on a port the system chooses, notes it and closes the socket again, so the
// port is owned by no one; the system hands ports out in turn and does not give it back at
// once. -1 when no socket could be bound.
int UnusedLoopbackPort();

}  // namespace zov::test
