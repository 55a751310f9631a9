/*
 * list_queues: the queues of one group of a TAMBRIX installation read from a
 * local directory, each with its parameters and their values.
 *
 *   list_queues KIVCONFIG_CFG [GROUP]
 *
 * KIVCONFIG_CFG is the installation's server file; the ini files are read
 * from its directory. GROUP defaults to "default" (every queue).
 */
#include <stdio.h>
#include <stdlib.h>

#include <kivconf.h>

static int fail(const char *what, uint32_t code) {
    fprintf(stderr, "list_queues: %s failed with error %u\n", what, code);
    return 1;
}

/* Prints one queue and its parameters. */
static uint32_t print_queue(KIVHandle *h, const char *queue) {
    uint32_t count = 0;
    uint32_t rc = KIVGetQueueParameters(h, queue, NULL, 0, &count);
    if (rc != KIV_NO_ERROR && rc != KIV_ERR_BUFFER_TOO_SMALL) return rc;
    KIVParameter **params = calloc(count ? count : 1, sizeof *params);
    if (!params) return KIV_ERR_MEMORY;
    rc = KIVGetQueueParameters(h, queue, params, (int32_t)count, &count);
    if (rc == KIV_NO_ERROR) {
        printf("%s\n", queue);
        for (uint32_t i = 0; i < count; ++i)
            printf("  %s = %s\n", params[i]->name, KIVDecodeValue(&params[i]->value, params[i]->dataType));
    }
    free(params);
    return rc;
}

int main(int argc, char **argv) {
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: list_queues KIVCONFIG_CFG [GROUP]\n");
        return 2;
    }
    const char *group = argc > 2 ? argv[2] : "default";
    uint32_t rc = KIV_NO_ERROR;
    KIVHandle *h = KIVInit("", 0, KIV_BACKEND_TAMBRIX, argv[1], NULL, &rc);
    if (!h) return fail("KIVInit", rc);

    uint32_t count = 0;
    const char **queues = NULL;
    rc = KIVGetQueues(h, group, NULL, 0, &count);
    if (rc == KIV_ERR_BUFFER_TOO_SMALL) {
        queues = calloc(count, sizeof *queues);
        rc = queues ? KIVGetQueues(h, group, queues, (int32_t)count, &count) : KIV_ERR_MEMORY;
    }
    for (uint32_t i = 0; rc == KIV_NO_ERROR && i < count; ++i) rc = print_queue(h, queues[i]);
    free(queues);
    KIVClose(h);
    return rc == KIV_NO_ERROR ? 0 : fail("reading the queues", rc);
}
