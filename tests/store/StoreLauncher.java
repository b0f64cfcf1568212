import de.bwaldvogel.mongo.MongoServer;
import de.bwaldvogel.mongo.backend.memory.MemoryBackend;

import java.net.InetSocketAddress;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;

/**
 * Runs an in-memory MongoDB-wire server on 127.0.0.1 until it is stopped.
 * Arguments: port (0 picks a free one) and the file that receives the bound port.
 */
public final class StoreLauncher {
  public static void main(String[] args) throws Exception {
    int port = Integer.parseInt(args[0]);
    Path portFile = Path.of(args[1]);
    MongoServer server = new MongoServer(new MemoryBackend());
    server.bind(new InetSocketAddress("127.0.0.1", port));
    Runtime.getRuntime().addShutdownHook(new Thread(server::shutdownNow));
    int bound = server.getLocalAddress().getPort();
    // Written whole and then renamed, so that a reader never sees half a number.
    Path partial = portFile.resolveSibling(portFile.getFileName() + ".partial");
    Files.writeString(partial, bound + "\n", StandardCharsets.US_ASCII);
    Files.move(partial, portFile, StandardCopyOption.ATOMIC_MOVE, StandardCopyOption.REPLACE_EXISTING);
    Thread.currentThread().join();
  }
}
