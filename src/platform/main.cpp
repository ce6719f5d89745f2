/*
 * The process entry point, which hands all of its work to vexa::run.
 */
#include "platform/run.h"

int main() { vexa::run(); }
