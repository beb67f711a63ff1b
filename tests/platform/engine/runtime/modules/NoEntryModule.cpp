// A shared library that is no code module: it lacks the entry function.
extern "C" int SomethingElse() { return 42; }
