function [got, text, latency, calls] = interrupt_after(call)
% INTERRUPT_AFTER  Sends this Octave a SIGINT 0.3 s after it starts call() and runs call()
% again and again until one is interrupted (for at most a minute), so that the signal comes
% while a call runs however fast the machine is. Returns the error's identifier and
% message ('' when no call was interrupted), the seconds from the signal to the end of the
% interrupted call, and the calls that had ended before. Linux only (a POSIX shell's kill).
  marker = tempname();
  sent = [marker '.sent'];
  system(sprintf(['while [ ! -e %s ]; do sleep 0.01; done; sleep 0.3; ' ...
                  'date +%%s.%%N > %s; kill -INT %d'], marker, sent, getpid()), false, 'async');
  got = '';
  text = '';
  calls = 0;
  fclose(fopen(marker, 'w'));
  started = time();
  try
    while time() - started < 60
      call();
      calls = calls + 1;
    end
  catch err
    got = err.identifier;
    text = err.message;
  end
  ended = time();
  latency = NaN;
  for wait = 1:500 % the file is written before the signal; this only guards a failure
    if exist(sent, 'file')
      latency = ended - str2double(fileread(sent));
      break;
    end
    pause(0.01);
  end
  delete(marker);
  if exist(sent, 'file')
    delete(sent);
  end
end
