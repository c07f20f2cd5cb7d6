/* cmp_main from the command line, for the tool's process tests: compares the tool's output
 * with the library's own. Usage: cmp_main_run INPUT OUTPUT SELECTOR OPERATION; the exit
 * status is the status byte. */
#include <stdio.h>
#include <stdlib.h>

#include <vandrel1.h>

int main(int argc, char** argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: cmp_main_run INPUT OUTPUT SELECTOR OPERATION\n");
        return 100;
    }
    return cmp_main(argv[1], argv[2], atoi(argv[3]), atoi(argv[4])) & 0xff;
}
