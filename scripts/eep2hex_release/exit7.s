# The smallest 32-bit x86 program: it exits with status 7, where the kernel runs such code (roots.py's probe).
.globl _start
_start: movl $1, %eax
movl $7, %ebx
int $0x80
