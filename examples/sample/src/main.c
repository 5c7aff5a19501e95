#include <stdio.h>

/* TODO(alice) check the return value of printf 2016-05-13T18:54 2 */
int main(void) {
  // TODO(bob) read the greeting from a file 2016-06-01T09:05 4
  printf("hello\n");
  return 0;
}
