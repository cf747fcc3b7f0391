// What a row of the table of written forms is (see README.md beside the table in `index.ts`).

/** One way to write a changed stretch otherwise than the writer wrote it, closer to the loaded text. */
export interface WrittenForm {
  /** The form's name, which the save trial's judge also keys what it allows by. */
  readonly name: string;
  /** Why the form stands where it does in the order. */
  readonly why: string;
  /**
   * A form that the later ones build on: when its text reads back, it becomes the written text the
   * later forms start from, and the search goes on (its text then is what is written, should no
   * later form read back).
   */
  readonly base?: true;
  /**
   * The candidate texts the form writes from the written text and the loaded text it replaces, in
   * the order they are tried; null for one that does not apply (it would change nothing).
   */
  write(written: string, loaded: string): ReadonlyArray<string | null>;
}
