/*
 * Hands the command line to RunVelmoraPostvane and returns its exit code.
 */
#include "app/VelmoraPostvane.h"

int main(int argc, char** argv)
{
    return RunVelmoraPostvane(argc, argv);
}
